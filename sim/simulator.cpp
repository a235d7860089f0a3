/*
 * Runs a local HTTP server, if asked also a TLS one and delaying relays in front, that plays many
 * sites told apart by the first label of the Host header. Routes are registered first, then start
 * opens the ports; each request then reaches dispatch, which logs it and calls the first route
 * that fits. Handlers use expand to write addresses with the port in use and applyFault to delay
 * or spoil an answer. Routes, log, headers and item faults share one mutex, which is not held
 * while a handler runs.
 */
#include "sim/simulator.h"

#include <cctype>
#include <chrono>

#include "sim/sockets.h"
#include "sim/tls_server.h"

namespace fenlio::sim {

// A name that is not listed, a misspelt one included, means no fault and raises no error.
Fault faultFromName(const std::string& name) {
  if (name == "latency") return Fault::Latency;
  if (name == "hang") return Fault::Hang;
  if (name == "500") return Fault::Error500;
  if (name == "truncated") return Fault::Truncated;
  if (name == "malformed") return Fault::Malformed;
  if (name == "empty") return Fault::Empty;
  return Fault::None;
}

namespace {

// Both listeners serve the same routes the same way.
void configure(httplib::Server& server, const httplib::Server::Handler& handler) {
  // Hanging answers hold a thread each, and so does every kept connection;
  // keep enough for five workers and five crawl threads, each talking to a
  // few hosts, and the tests' own calls.
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  // As a common web server does: a connection serves up to 1000 requests.
  server.set_keep_alive_max_count(1000);
  // An answer goes out in pieces (headers, then body): without this, on a
  // kept connection each later piece waits for the client's delayed
  // acknowledgement of the first (up to 40 ms), which real servers avoid.
  server.set_tcp_nodelay(true);
  // A read or write that makes no progress is given up after five seconds, which also ends a kept
  // connection whose client has gone quiet.
  server.set_read_timeout(5, 0);
  server.set_write_timeout(5, 0);
  // The patterns take every path, so all choice of routes is left to dispatch.
  server.Get(".*", handler);
  server.Post(".*", handler);
}

}  // namespace

std::string testAuthorityFile(const std::string& dataDir) { return dataDir + "/tls/ca.pem"; }

// Prepares the servers without opening a port. The handler keeps `this`, so the object must stay
// where it is. Latency and pair count are copied out of the options into members of their own.
Simulator::Simulator(SimOptions options) : options_(std::move(options)) {
  latencyMs_ = options_.latencyMs;
  pairCount_ = options_.pairCount;
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
  configure(server_, handler);
  if (options_.https) {
    const std::string cert = options_.tlsCertFile.empty() ? options_.dataDir + "/tls/server.pem" : options_.tlsCertFile;
    const std::string key = options_.tlsKeyFile.empty() ? options_.dataDir + "/tls/server.key" : options_.tlsKeyFile;
    tlsServer_ = makeTlsServer(cert, key);
    // A TLS server that could not be made is not reported here; start finds it and returns -1.
    if (tlsServer_) configure(*tlsServer_, handler);
  }
}

Simulator::~Simulator() { stop(); }

// Binds `server` to `port` (0: a free one) and serves on `thread`.
int Simulator::listen(httplib::Server& server, std::thread& thread, int port) {
  // Binding is done before the thread starts, so a port already in use is reported to the caller
  // as -1 and leaves no thread behind.
  const int bound =
      port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound < 0) return -1;
  // The thread refers to `server`, which must outlive it; stop joins the thread before the members
  // go.
  thread = std::thread([&server] { server.listen_after_bind(); });
  // Wait until it answers.
  for (int i = 0; i < 200 && !server.is_running(); ++i) {
    // Waits at most 200 * 5 ms = 1 second; after that the port is returned even if the server is
    // not running yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return bound;
}

// Returns the public HTTP port or -1. A failure halfway leaves running what was already started,
// until stop or the destructor ends it.
int Simulator::start(int port) {
  net::ready();
  // Checked before any port is opened, so an unusable certificate or key starts nothing.
  if (options_.https && (!tlsServer_ || !tlsServer_->is_valid())) return -1;
  const bool relayed = options_.rttMs > 0;
  const auto roundTrip = std::chrono::milliseconds(options_.rttMs);
  // Behind relays the servers take free ports; the relays take the asked ones.
  port_ = serverPort_ = listen(server_, thread_, relayed ? 0 : port);
  if (port_ < 0) return -1;
  if (relayed) {
    // The relay is aimed at the server's port, and port_ then becomes the relay's. Asked for 8000,
    // the server may sit on 50123 while port_ is 8000 and serverPort_ stays 50123, which stop
    // needs.
    relay_ = std::make_unique<RttRelay>(port_, roundTrip);
    port_ = relay_->start(port);
    if (port_ < 0) return -1;
  }
  if (tlsServer_) {
    tlsPort_ = tlsServerPort_ = listen(*tlsServer_, tlsThread_, relayed ? 0 : options_.tlsPort);
    if (tlsPort_ < 0) return -1;
    if (relayed) {
      tlsRelay_ = std::make_unique<RttRelay>(tlsPort_, roundTrip);
      tlsPort_ = tlsRelay_->start(options_.tlsPort);
      if (tlsPort_ < 0) return -1;
    }
  }
  return port_;
}

// Can be called again, as the destructor does: a thread already joined is no longer joinable and
// its steps are skipped.
void Simulator::stop() {
  // Set first, so that answers held by the hang fault end within about 20 ms; otherwise the joins
  // below would wait for them.
  stopping_ = true;
  if (relay_) relay_->stop();
  if (tlsRelay_) tlsRelay_->stop();
  // The servers' own ports (behind relays, not the public ones).
  const int ports[] = {server_.is_running() ? serverPort_ : -1,
                       tlsServer_ && tlsServer_->is_running() ? tlsServerPort_ : -1};
  // The ports had to be noted before this, because is_running turns false once a server is
  // stopped.
  if (thread_.joinable()) server_.stop();
  if (tlsThread_.joinable()) tlsServer_->stop();
  for (const int p : ports) {
    // httplib lets a kept connection idle out (5 s) before its server can
    // stop; with clients that keep their connections, every stop would wait that long.
    if (p > 0) net::endConnectionsTo(p);
  }
  // Joining comes after the connections are ended, since a server's thread returns only when its
  // open connections are finished.
  if (thread_.joinable()) thread_.join();
  if (tlsThread_.joinable()) tlsThread_.join();
}

// Uses the public port, so the result is useful only after start.
std::string Simulator::host(const std::string& label) const {
  return label + ".fenlio.localhost:" + std::to_string(port_);
}

std::string Simulator::url(const std::string& label, const std::string& path) const {
  return "http://" + host(label) + path;
}

std::string Simulator::tlsUrl(const std::string& label, const std::string& path) const {
  return "https://" + label + ".fenlio.localhost:" + std::to_string(tlsPort_) + path;
}

// The namespace is spelled out because this method's own name hides the free function.
long Simulator::tlsSessionsResumed() const { return tlsServer_ ? sim::tlsSessionsResumed(*tlsServer_) : 0; }

std::string Simulator::tlsDeployIni() const {
  return tlsDeployIniFor(tlsPort_, options_.keyRotation, options_.secretRotation, testAuthorityFile(options_.dataDir));
}

std::string Simulator::expand(const std::string& text) const {
  static const std::string marker = "{{SIM}}";
  const bool https = options_.httpsAddresses && tlsPort_ > 0;
  const std::string with = "fenlio.localhost:" + std::to_string(https ? tlsPort_ : port_);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = text.find(marker, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    if (https) {
      // The labels in front of the marker, and "http://" before them.
      std::size_t labels = out.size();
      while (labels > 0 && (std::isalnum(static_cast<unsigned char>(out[labels - 1])) || out[labels - 1] == '.' ||
                            out[labels - 1] == '-')) {
        --labels;
      }
      if (labels >= 7 && out.compare(labels - 7, 7, "http://") == 0) out.insert(labels - 3, "s");
    }
    out += with;
    pos = hit + marker.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// The pattern is compiled once here and must match the whole path. Routes are tried in the order
// they were added. Add them before requests arrive, because dispatch keeps pointers into this list
// after it lets go of the lock. The host label must not be empty.
void Simulator::route(const std::string& method, const std::string& hostLabel, const std::string& pathPattern,
                      Handler handler) {
  std::lock_guard lock(mutex_);
  routes_.push_back(Route{method, hostLabel, std::regex(pathPattern), std::move(handler)});
}

void Simulator::setFault(Fault fault) { fault_ = fault; }

// Setting an item again replaces its fault, and Fault::None lifts it. The fault takes effect where
// a handler asks itemFault and passes the result on to applyFault.
void Simulator::setItemFault(const std::string& itemId, Fault fault) {
  std::lock_guard lock(mutex_);
  itemFaults_[itemId] = fault;
}

Fault Simulator::itemFault(const std::string& itemId) const {
  std::lock_guard lock(mutex_);
  const auto it = itemFaults_.find(itemId);
  return it == itemFaults_.end() ? Fault::None : it->second;
}

// Call it when the answer is complete, since some faults work on the body already set. Returns
// false only for a hang, after the wait is over.
bool Simulator::applyFault(Fault fault, httplib::Response& res) {
  const int latency = latencyMs_.load();
  // Applies whatever the fault, so Fault::Latency adds nothing of its own to the configured delay.
  if (latency > 0) std::this_thread::sleep_for(std::chrono::milliseconds(latency));
  switch (fault) {
    case Fault::None:
    case Fault::Latency:
      return true;
    case Fault::Hang:
      // Hold the connection until the server stops (or two minutes pass); the
      // client must give up first.
      for (int i = 0; i < 6000 && !stopping_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // Counted when the hang ends, not when it begins, so a test must wait for that before
      // reading it.
      ++hangsAborted_;
      return false;
    case Fault::Error500:
      res.status = 500;
      res.set_content("<html><body><h1>500 Internal Server Error</h1></body></html>", "text/html");
      return true;
    case Fault::Truncated:
      // Keeps the first half, rounded down: 101 bytes become 50. The cut can fall inside a tag or
      // a two-byte character.
      res.body.resize(res.body.size() / 2);
      return true;
    case Fault::Malformed:
      // The item is closed while its title is still open, so no XML parser may accept it. Status
      // and content type stay as the handler set them.
      res.body = "<?xml version=\"1.0\" encoding=\"GBK\"?><item_get_response><item><title>broken</item>";
      return true;
    case Fault::Empty:
      res.body.clear();
      return true;
  }
  return true;
}

// Runs on the server's worker threads, several at once. A request that fits no route is logged
// like the others and gets a 404.
void Simulator::dispatch(const httplib::Request& req, httplib::Response& res) {
  ++requests_;
  std::string hostHeader = req.get_header_value("Host");
  const std::string label = hostHeader.substr(0, hostHeader.find('.'));
  std::string query;
  // Put together from the parsed parameters, so the logged query can differ from the one sent in
  // order and escaping.
  for (const auto& [k, v] : req.params) query += (query.empty() ? "" : "&") + k + "=" + v;
  std::vector<const Route*> candidates;
  {
    std::lock_guard lock(mutex_);
    requestLog_.push_back(hostHeader + " " + req.path + (query.empty() ? "" : "?" + query));
    lastHeaders_.clear();
    // Of a header sent more than once, one value is kept.
    for (const auto& [k, v] : req.headers) lastHeaders_[k] = v;
    // Only pointers are collected under the lock. Handlers run after it is released, because they
    // may sleep for a fault or call itemFault, which takes the same mutex.
    for (const auto& r : routes_) candidates.push_back(&r);
  }
  for (const Route* r : candidates) {
    if (r->method != req.method) continue;
    // "*" takes every host, and a trailing "*" makes the rest a prefix: "shop*" compares four
    // characters, so "shop2-t3" fits and "item" doesn't.
    const bool hostMatches = r->hostLabel == "*" || r->hostLabel == label ||
                             (r->hostLabel.back() == '*' &&
                              label.compare(0, r->hostLabel.size() - 1, r->hostLabel, 0, r->hostLabel.size() - 1) == 0);
    if (!hostMatches || !std::regex_match(req.path, r->path)) continue;
    // The first fit ends the search, so a narrower route has to be added before a wider one that
    // overlaps it.
    r->handler(req, res);
    return;
  }
  res.status = 404;
  res.set_content("<html><body>404 Not Found</body></html>", "text/html");
}

std::vector<std::string> Simulator::requestLog() const {
  std::lock_guard lock(mutex_);
  return requestLog_;
}

// Headers of the request dispatched last, whichever client sent it; with several clients at work
// that may not be the one expected.
std::map<std::string, std::string> Simulator::lastHeaders() const {
  std::lock_guard lock(mutex_);
  return lastHeaders_;
}

namespace {

// `scheme` includes its "://". The two item hosts are written without one, as host and port alone.
// An empty caFile leaves its line out.
std::string deployIniText(const std::string& scheme, int port, int keyRotation, int secretRotation,
                          const std::string& caFile) {
  const std::string at = ".fenlio.localhost:" + std::to_string(port);
  std::string ini = "[services]\r\n";
  ini += "credential_base=" + scheme + "cred" + at + "/zorv_api\r\n";
  ini += "gateway=" + scheme + "gw" + at + "\r\n";
  ini += "item_host=item" + at + "\r\n";
  ini += "mall_item_host=detail" + at + "\r\n";
  ini += "help_page=" + scheme + "help" + at + "/help.htm\r\n";
  ini += "failed_help_page=" + scheme + "help" + at + "/failed.htm\r\n";
  // Has to stand before the next section heading, or the entry would belong to [credentials].
  if (!caFile.empty()) ini += "ca_file=" + caFile + "\r\n";
  ini += "[credentials]\r\n";
  ini += "key_rotation=" + std::to_string(keyRotation) + "\r\n";
  ini += "secret_rotation=" + std::to_string(secretRotation) + "\r\n";
  return ini;
}

}  // namespace

std::string deployIniFor(int port, int keyRotation, int secretRotation) {
  return deployIniText("http://", port, keyRotation, secretRotation, {});
}

std::string tlsDeployIniFor(int tlsPort, int keyRotation, int secretRotation, const std::string& caFile) {
  return deployIniText("https://", tlsPort, keyRotation, secretRotation, caFile);
}

// Call it before start. Where routes of two services overlap, the order here decides which one
// answers.
void installAll(Simulator& sim) {
  installCredentialService(sim);
  installGateway(sim);
  installShops(sim);
  installPictures(sim);
  installHelpPages(sim);
}

}  // namespace fenlio::sim
