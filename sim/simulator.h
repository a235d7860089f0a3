#pragma once
// The marketplace simulator: one HTTP server on 127.0.0.1 that answers for
// every outside service. Services are told apart by the first label of the
// Host header: <label>.fenlio.localhost:<port> (libcurl resolves every
// *.localhost name to the loopback address without asking DNS).
#include <httplib.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "sim/rtt_relay.h"

namespace fenlio::sim {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// Fault modes, chosen for the whole server or per item id.
enum class Fault {
  None,
  Latency,    // answer after the configured delay
  Hang,       // accept and never answer (until the server stops)
  Error500,   // HTTP 500 with an HTML body
  Truncated,  // the first half of the body only
  Malformed,  // a body that is not a well-formed document
  Empty,      // status 200 and no body
};
Fault faultFromName(const std::string& name);  // "none", "latency", "hang", "500", ...

struct SimOptions {
  std::string dataDir;  // folder with the simulator's data files (items/, tls/, ...)
  int latencyMs = 0;    // added to every answer
  int keyRotation = 3;  // how stored credentials are rotated
  int secretRotation = 11;
  int pairCount = 2;  // credential pairs in the document (0..)
  // Also serve every service over TLS, on tlsPort (0: a free one), with this
  // certificate chain and key (PEM files); empty: tls/server.pem and
  // tls/server.key of dataDir, issued by the test authority tls/ca.pem.
  bool https = false;
  int tlsPort = 0;
  std::string tlsCertFile, tlsKeyFile;
  // The addresses in answers (pictures, pages) name the https listener.
  bool httpsAddresses = false;
  // > 0: clients reach the listeners through relays that give the traffic
  // this round trip (see RttRelay); port() and tlsPort() are the relays'.
  int rttMs = 0;
};

// The deploy.ini text that points the programs at a simulator on `port`
// whose credential document is rotated by these counts.
std::string deployIniFor(int port, int keyRotation, int secretRotation);
// The same for its https listener on `tlsPort`, trusting `caFile` (the
// simulator's test authority) besides the system's authorities.
std::string tlsDeployIniFor(int tlsPort, int keyRotation, int secretRotation, const std::string& caFile);
// The test authority's certificate in a simulator data folder.
std::string testAuthorityFile(const std::string& dataDir);

class Simulator {
 public:
  explicit Simulator(SimOptions options);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Listens on 127.0.0.1 at `port` (0 picks a free one), and with https
  // also at options().tlsPort, and serves on threads of its own; returns
  // the port, or -1 when it cannot listen (or https cannot be set up).
  int start(int port = 0);
  void stop();
  int port() const { return port_; }
  int tlsPort() const { return tlsPort_; }

  // "label.fenlio.localhost:port", and that with "http://" in front; the
  // same for the https listener.
  std::string host(const std::string& label) const;
  std::string url(const std::string& label, const std::string& path = "") const;
  std::string tlsUrl(const std::string& label, const std::string& path = "") const;
  // deploy.ini for this simulator (after start()), plain or https.
  std::string deployIni() const { return deployIniFor(port_, options_.keyRotation, options_.secretRotation); }
  std::string tlsDeployIni() const;
  // Replaces "{{SIM}}" in data texts by "fenlio.localhost:port" (with
  // httpsAddresses the https port, and "http://" in front becomes "https://").
  std::string expand(const std::string& text) const;

  // Registers a handler for a host label ("*" for any, or a prefix ending
  // in "*", such as "shop*") and a path pattern (ECMAScript regex, whole path).
  void route(const std::string& method, const std::string& hostLabel, const std::string& pathPattern, Handler handler);

  SimOptions& options() { return options_; }
  const SimOptions& options() const { return options_; }

  // Global fault mode and per-item faults.
  void setFault(Fault fault);
  Fault fault() const { return fault_.load(); }
  void setLatencyMs(int ms) { latencyMs_ = ms; }
  int latencyMs() const { return latencyMs_.load(); }
  void setItemFault(const std::string& itemId, Fault fault);
  Fault itemFault(const std::string& itemId) const;
  void setPairCount(int n) { pairCount_ = n; }
  int pairCount() const { return pairCount_.load(); }

  // Applies a fault to an answer about to be sent: sleeps for latency,
  // hangs, or damages the body. Returns false when the answer must not be
  // sent at all (hang ended by stop()).
  bool applyFault(Fault fault, httplib::Response& res);

  // Observations for tests.
  int requestCount() const { return requests_.load(); }
  // New https connections that resumed an earlier TLS session.
  long tlsSessionsResumed() const;
  // The round-trip relays in front of the listeners (null without rttMs).
  const RttRelay* relay() const { return relay_.get(); }
  const RttRelay* tlsRelay() const { return tlsRelay_.get(); }
  int hangsAborted() const { return hangsAborted_.load(); }
  std::vector<std::string> requestLog() const;  // "HOST PATH?QUERY" per request
  std::map<std::string, std::string> lastHeaders() const;

 private:
  void dispatch(const httplib::Request& req, httplib::Response& res);
  struct Route {
    std::string method;
    std::string hostLabel;
    std::regex path;
    Handler handler;
  };

  int listen(httplib::Server& server, std::thread& thread, int port);

  SimOptions options_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  std::unique_ptr<httplib::Server> tlsServer_;  // the https one, where the build has it
  std::thread tlsThread_;
  int tlsPort_ = -1;
  int serverPort_ = -1, tlsServerPort_ = -1;  // the servers' own ports (differ behind relays)
  std::unique_ptr<RttRelay> relay_, tlsRelay_;
  std::vector<Route> routes_;
  std::atomic<Fault> fault_{Fault::None};
  std::atomic<int> latencyMs_{0};
  std::atomic<int> pairCount_{2};
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::atomic<int> hangsAborted_{0};
  mutable std::mutex mutex_;
  std::map<std::string, Fault> itemFaults_;
  std::vector<std::string> requestLog_;
  std::map<std::string, std::string> lastHeaders_;
};

// Each service adds its routes. Defined in the files named after them.
void installCredentialService(Simulator& sim);
void installGateway(Simulator& sim);
void installShops(Simulator& sim);
void installPictures(Simulator& sim);
void installHelpPages(Simulator& sim);

// All of them.
void installAll(Simulator& sim);

}  // namespace fenlio::sim
