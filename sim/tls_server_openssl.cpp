#include "sim/tls_server.h"

namespace fenlio::sim {

std::unique_ptr<httplib::Server> makeTlsServer(const std::string& certFile, const std::string& keyFile) {
  return std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str());
}

long tlsSessionsResumed(httplib::Server& server) {
  return SSL_CTX_sess_hits(static_cast<httplib::SSLServer&>(server).ssl_context());
}

}  // namespace fenlio::sim
