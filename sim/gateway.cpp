// The open-platform REST gateway: checks a call the way the platform does
// and answers taobao.item.get from the catalogue in sim/data/items.
#include <chrono>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

#include "base/md5.h"
#include "platform/files.h"
#include "platform/process.h"
#include "sim/allowance_modes.h"
#include "sim/big_shop.h"
#include "sim/catalogue.h"

namespace fenlio::sim {
namespace {

// Calls further from the gateway's clock than this are refused.
constexpr long kTimestampSlackSeconds = 600;
constexpr int kPresetLatencyMs = 1500;

// Keys made to answer "App Call Limited", per simulator.
std::mutex gLimitedMutex;
// Keyed by the simulator's address, so several simulators in one process keep separate switches.
// gLimitedMutex guards this map and gFailingKeys.
std::map<const Simulator*, std::set<std::string>> gLimitedKeys;

// Looks up with find rather than operator[], so asking about a simulator without switches adds no
// entry for it.
bool keyCallLimited(const Simulator& sim, const std::string& appKey) {
  std::lock_guard lock(gLimitedMutex);
  const auto it = gLimitedKeys.find(&sim);
  return it != gLimitedKeys.end() && it->second.count(appKey) > 0;
}

// Keys made to answer an error that is not about the allowance.
std::map<const Simulator*, std::set<std::string>> gFailingKeys;

bool keyFailing(const Simulator& sim, const std::string& appKey) {
  std::lock_guard lock(gLimitedMutex);
  const auto it = gFailingKeys.find(&sim);
  return it != gFailingKeys.end() && it->second.count(appKey) > 0;
}

// The texts go into the XML unescaped, so callers must pass none that hold markup characters.
std::string errorAnswer(int code, const std::string& msg, const std::string& subCode, const std::string& subMsg) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\" ?><error_response><code>" + std::to_string(code) + "</code><msg>" +
         msg + "</msg><sub_code>" + subCode + "</sub_code><sub_msg>" + subMsg + "</sub_msg></error_response>";
}

// "YYYY-MM-DD HH:MM:SS" on China time (UTC+8) to seconds since the epoch.
bool parseTimestamp(const std::string& text, std::time_t& out) {
  std::tm tm{};
  char tail = 0;
  // The trailing %c catches leftovers: exactly 6 conversions means the text ended with the
  // seconds. "2024-1-02 03:04:056" also has 19 characters, but its last "6" lands in tail, which
  // makes 7 and is refused.
  if (text.size() != 19 || std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                                       &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &tail) != 6) {
    return false;
  }
  // std::tm counts years from 1900 and months from 0.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // The fields are China time, eight hours ahead of UTC: "1970-01-01 08:00:00" must come out as 0.
  out = fenlio::platform::utcSeconds(tm) - 8 * 3600;
  return true;
}

bool allDigits(const std::string& s) {
  return !s.empty() && s.size() <= 20 && s.find_first_not_of("0123456789") == std::string::npos;
}

// A missing parameter reads as an empty string, so the checks in answer treat absent and empty
// alike.
std::string first(const httplib::Request& req, const std::string& name) {
  const auto it = req.params.find(name);
  return it == req.params.end() ? std::string() : it->second;
}

// The answer before any fault is applied; sets `itemId` when one was asked for.
std::string answer(Simulator& sim, const httplib::Request& req, std::string& itemId) {
  const std::string appKey = first(req, "app_key");
  const std::string method = first(req, "method");
  const std::string sign = first(req, "sign");
  const std::string timestamp = first(req, "timestamp");
  // The checks run in a fixed order and the first that fails decides the error code, so moving one
  // changes what a call with several mistakes is told.
  if (method.empty()) return errorAnswer(21, "Missing Method", "isv.missing-method", "method is required");
  if (appKey.empty()) return errorAnswer(28, "Missing App Key", "isv.missing-app-key", "app_key is required");
  const int index = simCredentialIndex(appKey);
  if (index < 0) return errorAnswer(29, "Invalid App Key", "isv.invalid-app-key", "no application with this key");
  if (sign.empty()) return errorAnswer(24, "Missing Signature", "isv.missing-signature", "sign is required");
  if (timestamp.empty()) return errorAnswer(30, "Missing Timestamp", "isv.missing-timestamp", "timestamp is required");
  std::time_t when = 0;
  if (!parseTimestamp(timestamp, when) ||
      std::labs(static_cast<long>(std::time(nullptr) - when)) > kTimestampSlackSeconds) {
    return errorAnswer(31, "Invalid Timestamp", "isv.invalid-timestamp",
                       "the timestamp is not within ten minutes of the gateway's clock (UTC+8)");
  }
  const std::string signMethod = first(req, "sign_method");
  if (!signMethod.empty() && signMethod != "md5") {
    return errorAnswer(25, "Invalid Signature", "isv.invalid-sign-method", "only md5 is supported");
  }
  // The signature can't cover itself, so it is taken out of a copy. Everything else that was sent
  // is signed, including parameters this gateway does not read.
  std::multimap<std::string, std::string> signedParams(req.params.begin(), req.params.end());
  signedParams.erase("sign");
  if (gatewaySignature(signedParams, simCredential(index).appSecret) != sign) {
    return errorAnswer(25, "Invalid Signature", "isv.invalid-signature", "the signature does not match");
  }
  if (first(req, "v") != "2.0") return errorAnswer(34, "Unsupported Version", "isv.unsupported-version", "use v=2.0");
  if (method != "taobao.item.get") return errorAnswer(22, "Invalid Method", "isv.invalid-method", "unknown method");
  const std::string format = first(req, "format");
  if (!format.empty() && format != "xml") return errorAnswer(23, "Invalid Format", "isv.invalid-format", "only xml");
  // Set only once the call has passed the checks above. A call refused earlier leaves it empty,
  // and serve then applies no item fault to it.
  itemId = first(req, "num_iid");
  // An empty result means the allowance lets the call through. This comes before the item is
  // looked up, so calls for unknown or missing items also reach the allowance check.
  if (std::string limited = allowanceAnswer(sim, appKey); !limited.empty()) return limited;
  if (keyFailing(sim, appKey)) {
    return errorAnswer(11, "Insufficient isv permissions", "isv.permission-api-package-limit",
                       "the application may not call this method");
  }
  // Item 1000907 is refused for the pair with index 0 alone; the same request signed with another
  // known pair goes on to the catalogue.
  if (keyCallLimited(sim, appKey) || (itemId == kFirstPairLimitedItemId && index == 0)) {
    return errorAnswer(7, "App Call Limited", "accesscontrol.limited-by-app-access-count",
                       "This ban will last for 1 more seconds");
  }
  if (itemId.empty()) {
    return errorAnswer(40, "Missing Required Arguments:num_iid", "isv.missing-parameter:num_iid", "num_iid");
  }
  // A stored file wins over the big-shop template, which is tried only when the catalogue has
  // nothing for the id.
  std::string body = catalogueAnswer(sim, itemId);
  if (body.empty()) body = bigShopAnswer(sim, itemId);
  if (body.empty())
    return errorAnswer(15, "Remote service error", "isv.item-not-exist:invalid-numIid", "item not found");
  return body;
}

void serve(Simulator& sim, const httplib::Request& req, httplib::Response& res) {
  std::string itemId;
  // The full answer is made before any fault is looked at, so a call that ends in a fault has
  // still gone through the signature and allowance checks.
  const std::string body = answer(sim, req, itemId);
  // The charset in the header follows the XML declaration at the very start of the body, so a
  // catalogue file must open with exactly this text to be sent as GBK. Anything else, error
  // answers included, goes out as utf-8.
  const bool gbk = body.rfind("<?xml version=\"1.0\" encoding=\"GBK\"?>", 0) == 0;
  res.set_content(body, gbk ? "text/xml;charset=GBK" : "text/xml;charset=utf-8");
  // A fault set for the item takes precedence; the simulator-wide one applies when the item has
  // none.
  Fault fault = itemId.empty() ? Fault::None : sim.itemFault(itemId);
  if (fault == Fault::None) fault = sim.fault();
  // With no latency configured, the wait happens here, so that item 1000905 is slow even in a
  // simulator with default settings.
  if (fault == Fault::Latency && sim.latencyMs() == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPresetLatencyMs));
  }
  if (!sim.applyFault(fault, res)) res.body.clear();
}

}  // namespace

std::string gatewaySignature(const std::multimap<std::string, std::string>& params, const std::string& secret) {
  // A multimap keeps names in byte order; empty values are neither signed nor sent.
  std::string text = secret;
  // Names and values are joined without separators: with secret "s", format=xml and v=2.0 the text
  // hashed is "sformatxmlv2.0s".
  for (const auto& [name, value] : params) {
    if (name.empty() || value.empty()) continue;
    text += name;
    text += value;
  }
  text += secret;
  return md5HexUpper(text);
}

namespace {
// Takes the lock itself, so a caller must not already hold gLimitedMutex. Switching a key on twice
// or off when it was never on changes nothing for that key.
void switchKey(std::map<const Simulator*, std::set<std::string>>& keys, Simulator& sim, const std::string& appKey,
               bool on) {
  std::lock_guard lock(gLimitedMutex);
  if (on)
    keys[&sim].insert(appKey);
  else
    keys[&sim].erase(appKey);
}
}  // namespace

void setKeyCallLimited(Simulator& sim, const std::string& appKey, bool limited) {
  switchKey(gLimitedKeys, sim, appKey, limited);
}

void setKeyFailing(Simulator& sim, const std::string& appKey, bool failing) {
  switchKey(gFailingKeys, sim, appKey, failing);
}

std::string catalogueAnswer(const Simulator& sim, const std::string& itemId) {
  // Only plain numbers name a file: an id can never reach outside items/.
  if (!allDigits(itemId)) return {};
  std::ifstream in(platform::pathFromUtf8(sim.options().dataDir + "/items/" + itemId + ".xml"), std::ios::binary);
  // No file is the normal case for big-shop ids: the empty result sends answer on to
  // bigShopAnswer.
  if (!in) return {};
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return sim.expand(bytes.str());
}

void installGateway(Simulator& sim) {
  {
    // A simulator built where an earlier one was must not inherit its switches.
    std::lock_guard lock(gLimitedMutex);
    // The maps are keyed by address, and a new simulator can get the address of a destroyed one.
    gLimitedKeys.erase(&sim);
    gFailingKeys.erase(&sim);
  }
  installAllowanceControl(sim);
  sim.setItemFault("1000901", Fault::Error500);
  sim.setItemFault("1000902", Fault::Truncated);
  sim.setItemFault("1000903", Fault::Malformed);
  sim.setItemFault("1000904", Fault::Empty);
  sim.setItemFault("1000905", Fault::Latency);
  sim.setItemFault("1000906", Fault::Hang);
  // The handler holds a reference, so the simulator must outlive its routes. GET and POST share it
  // because the parameters are read from req.params either way.
  auto handler = [&sim](const httplib::Request& req, httplib::Response& res) { serve(sim, req, res); };
  sim.route("GET", "gw", "/router/rest", handler);
  sim.route("POST", "gw", "/router/rest", handler);
}

}  // namespace fenlio::sim
