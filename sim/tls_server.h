#pragma once
// The https listener (OpenSSL's, on Linux and on Windows).
#include <httplib.h>

#include <memory>
#include <string>

namespace fenlio::sim {

// A server with the certificate and key.
std::unique_ptr<httplib::Server> makeTlsServer(const std::string& certFile, const std::string& keyFile);
// TLS sessions a client took up again on `server` (a server of makeTlsServer).
long tlsSessionsResumed(httplib::Server& server);

}  // namespace fenlio::sim
