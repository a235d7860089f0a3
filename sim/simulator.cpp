#include "sim/simulator.h"

#include <chrono>

namespace fenlio::sim {

Fault faultFromName(const std::string& name) {
  if (name == "latency") return Fault::Latency;
  if (name == "hang") return Fault::Hang;
  if (name == "500") return Fault::Error500;
  if (name == "truncated") return Fault::Truncated;
  if (name == "malformed") return Fault::Malformed;
  if (name == "empty") return Fault::Empty;
  return Fault::None;
}

Simulator::Simulator(SimOptions options) : options_(std::move(options)) {
  latencyMs_ = options_.latencyMs;
  pairCount_ = options_.pairCount;
  // Hanging answers hold a thread each; keep enough for five workers, five
  // crawl threads and the tests' own calls.
  server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server_.set_keep_alive_max_count(100);
  server_.set_read_timeout(5, 0);
  server_.set_write_timeout(5, 0);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
  server_.Get(".*", handler);
  server_.Post(".*", handler);
}

Simulator::~Simulator() { stop(); }

int Simulator::start(int port) {
  if (port == 0) {
    port_ = server_.bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (port_ < 0) return -1;
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // Wait until it answers.
  for (int i = 0; i < 200 && !server_.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return port_;
}

void Simulator::stop() {
  stopping_ = true;
  if (thread_.joinable()) {
    server_.stop();
    thread_.join();
  }
}

std::string Simulator::host(const std::string& label) const {
  return label + ".fenlio.localhost:" + std::to_string(port_);
}

std::string Simulator::url(const std::string& label, const std::string& path) const {
  return "http://" + host(label) + path;
}

std::string Simulator::expand(const std::string& text) const {
  static const std::string marker = "{{SIM}}";
  const std::string with = "fenlio.localhost:" + std::to_string(port_);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = text.find(marker, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out += with;
    pos = hit + marker.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

void Simulator::route(const std::string& method, const std::string& hostLabel, const std::string& pathPattern,
                      Handler handler) {
  std::lock_guard lock(mutex_);
  routes_.push_back(Route{method, hostLabel, std::regex(pathPattern), std::move(handler)});
}

void Simulator::setFault(Fault fault) { fault_ = fault; }

void Simulator::setItemFault(const std::string& itemId, Fault fault) {
  std::lock_guard lock(mutex_);
  itemFaults_[itemId] = fault;
}

Fault Simulator::itemFault(const std::string& itemId) const {
  std::lock_guard lock(mutex_);
  const auto it = itemFaults_.find(itemId);
  return it == itemFaults_.end() ? Fault::None : it->second;
}

bool Simulator::applyFault(Fault fault, httplib::Response& res) {
  const int latency = latencyMs_.load();
  if (latency > 0) std::this_thread::sleep_for(std::chrono::milliseconds(latency));
  switch (fault) {
    case Fault::None:
    case Fault::Latency:
      return true;
    case Fault::Hang:
      // Hold the connection until the server stops (or two minutes pass); the
      // client must give up first.
      for (int i = 0; i < 6000 && !stopping_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ++hangsAborted_;
      return false;
    case Fault::Error500:
      res.status = 500;
      res.set_content("<html><body><h1>500 Internal Server Error</h1></body></html>", "text/html");
      return true;
    case Fault::Truncated:
      res.body.resize(res.body.size() / 2);
      return true;
    case Fault::Malformed:
      res.body = "<?xml version=\"1.0\" encoding=\"GBK\"?><item_get_response><item><title>broken</item>";
      return true;
    case Fault::Empty:
      res.body.clear();
      return true;
  }
  return true;
}

void Simulator::dispatch(const httplib::Request& req, httplib::Response& res) {
  ++requests_;
  std::string hostHeader = req.get_header_value("Host");
  const std::string label = hostHeader.substr(0, hostHeader.find('.'));
  std::string query;
  for (const auto& [k, v] : req.params) query += (query.empty() ? "" : "&") + k + "=" + v;
  std::vector<const Route*> candidates;
  {
    std::lock_guard lock(mutex_);
    requestLog_.push_back(hostHeader + " " + req.path + (query.empty() ? "" : "?" + query));
    lastHeaders_.clear();
    for (const auto& [k, v] : req.headers) lastHeaders_[k] = v;
    for (const auto& r : routes_) candidates.push_back(&r);
  }
  for (const Route* r : candidates) {
    if (r->method != req.method) continue;
    const bool hostMatches = r->hostLabel == "*" || r->hostLabel == label ||
                             (r->hostLabel.back() == '*' &&
                              label.compare(0, r->hostLabel.size() - 1, r->hostLabel, 0, r->hostLabel.size() - 1) == 0);
    if (!hostMatches || !std::regex_match(req.path, r->path)) continue;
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

std::map<std::string, std::string> Simulator::lastHeaders() const {
  std::lock_guard lock(mutex_);
  return lastHeaders_;
}

std::string deployIniFor(int port, int keyRotation, int secretRotation) {
  const std::string p = std::to_string(port);
  return "[services]\r\n"
         "credential_base=http://cred.fenlio.localhost:" +
         p +
         "/zorv_api\r\n"
         "gateway=http://gw.fenlio.localhost:" +
         p +
         "\r\n"
         "item_host=item.fenlio.localhost:" +
         p +
         "\r\n"
         "mall_item_host=detail.fenlio.localhost:" +
         p +
         "\r\n"
         "help_page=http://help.fenlio.localhost:" +
         p +
         "/help.htm\r\n"
         "failed_help_page=http://help.fenlio.localhost:" +
         p +
         "/failed.htm\r\n"
         "[credentials]\r\n"
         "key_rotation=" +
         std::to_string(keyRotation) +
         "\r\n"
         "secret_rotation=" +
         std::to_string(secretRotation) + "\r\n";
}

void installAll(Simulator& sim) {
  installCredentialService(sim);
  installGateway(sim);
  installShops(sim);
  installPictures(sim);
  installHelpPages(sim);
}

}  // namespace fenlio::sim
