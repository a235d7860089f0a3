#include "sim/tls_server.h"

namespace fenlio::sim {

bool tlsAvailable() { return false; }

std::unique_ptr<httplib::Server> makeTlsServer(const std::string&, const std::string&) { return nullptr; }

long tlsSessionsResumed(httplib::Server&) { return 0; }

}  // namespace fenlio::sim
