#pragma once
// The https listener, in builds that have OpenSSL (not the Windows one,
// which serves http only).
#include <httplib.h>

#include <memory>
#include <string>

namespace fenlio::sim {

// Whether this build can serve https at all.
bool tlsAvailable();
// A server with the certificate and key, or nothing where https is not built.
std::unique_ptr<httplib::Server> makeTlsServer(const std::string& certFile, const std::string& keyFile);
// TLS sessions a client took up again on `server` (a server of makeTlsServer).
long tlsSessionsResumed(httplib::Server& server);

}  // namespace fenlio::sim
