// The watch run over the followed shops.
#include "watch/shop_watch.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <set>
#include <thread>

#include "base/md5.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/timetext.h"
#include "collector/address_rules.h"
#include "collector/collector.h"
#include "itemlist/itemlist.h"
#include "rules/rules.h"
#include "run/batch_run.h"
#include "watch/copy_status.h"
#include "watch/package_record.h"

namespace fenlio::watch {

namespace {
std::int64_t nowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

// The word rules decide what is banned: a change of them tries banned items again.
std::string bannedRulesDigest(const Settings& settings) {
  const std::string words = rules::parseRules(settings.page().rules).rules.words.fingerprint();
  return words.empty() ? std::string() : md5HexLower(words);
}

std::string watchLockText(const std::string& recordPath, const engine::PackageLockError& why) {
  if (why.code != engine::PackageLockError::Code::Held) {
    return "关注店铺的锁文件无法使用：" + watchLockPathFor(recordPath) + "（" + why.message + "）";
  }
  std::string who = "另一个程序";
  if (why.holderPid > 0) {
    who += "（" + (why.holderProgram.empty() ? std::string() : why.holderProgram + "，") + "进程 " +
           std::to_string(why.holderPid) + "）";
  }
  return who + "正在运行关注的店铺（复制记录 " + recordPath + "），请等它结束后再运行！";
}

std::string safeName(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    out += plain ? c : '_';
  }
  return out;
}
}  // namespace

std::string shopLabel(const std::string& mode, const std::string& shopKey) {
  const std::string host = collector::shopHostOf(shopKey);
  std::string label = safeName(host.substr(0, host.find('.')));
  if (mode == "列表") label += "-" + safeName(collector::categoryOf(shopKey).categoryKey);
  return label.empty() ? "shop" : label;
}

std::string watchPackagePath(const std::string& outDir, const std::string& label, std::int64_t now, int part) {
  std::string base = label + "-" + localTimeText(now, "%Y%m%d-%H%M");
  if (part > 0) base += "-" + std::to_string(part);
  namespace fs = std::filesystem;
  for (int n = 1;; ++n) {
    // The package's base name ends at its first ".", which names the picture folder.
    const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
    const std::string path = paths::join(outDir, name + ".csv");
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec)) && !fs::exists(fs::symlink_status(paths::join(outDir, name), ec)) &&
        !fs::exists(fs::symlink_status(path + ".journal", ec))) {
      return path;
    }
  }
}

std::string leftOutText(const ShopOutcome& o) {
  if (o.givenUp == 0 && o.bannedBefore == 0) return {};
  std::string text = "（";
  if (o.givenUp > 0) text += "多次复制失败不再尝试：" + std::to_string(o.givenUp) + "，可用 --retry-failed 再试";
  if (o.givenUp > 0 && o.bannedBefore > 0) text += "；";
  if (o.bannedBefore > 0) text += "含有屏蔽词：" + std::to_string(o.bannedBefore);
  return text + "）";
}

std::string watchLockPathFor(const std::string& recordPath) { return engine::packageLockPathFor(recordPath + ".watch"); }

std::optional<std::string> watchRefusal(const std::string& mode, const std::string& address,
                                        const Deployment& deployment) {
  const std::string trimmed = text::trimBlanks(address);
  if (mode == "店铺") {
    const std::string host = collector::shopHostOf(trimmed);
    if (host.empty() || host == deployment.item_host || host == deployment.mall_item_host) {
      return text::trimBlanks(collector::kShopNotFound);
    }
    return std::nullopt;
  }
  if (mode == "列表") {
    if (collector::categoryOf(trimmed).categoryKey.empty()) return text::trimBlanks(collector::kCategoryNotFound);
    return std::nullopt;
  }
  return "--mode must be 店铺 or 列表";
}

std::optional<std::vector<ShopOutcome>> ShopWatch::run(const WatchRunOptions& options, store::Error* error,
                                                      engine::PackageLockError* held) {
  // Everything this run writes is its alone: the next one waits its turn.
  engine::PackageLockError why;
  const auto lock = engine::PackageLock::acquire(store_.path() + ".watch", &why);
  if (!lock) {
    if (held != nullptr) *held = why;
    if (error != nullptr) *error = {store::Error::Code::Locked, watchLockText(store_.path(), why)};
    return std::nullopt;
  }
  const auto shops = store_.watches(error);
  if (!shops) return std::nullopt;
  rulesDigest_ = bannedRulesDigest(settings_);
  std::vector<ShopOutcome> outcomes;
  for (const store::WatchedShop& shop : *shops) {
    if (stopped(options)) break;
    outcomes.push_back(runShop(shop, options));
  }
  return outcomes;
}

ShopOutcome ShopWatch::runShop(const store::WatchedShop& shop, const WatchRunOptions& options) {
  ShopOutcome out;
  out.address = shop.address;
  const std::int64_t started = nowSeconds();
  log_.append("  关注的店铺：" + shop.address + "\r\n");
  const std::vector<std::string> unfinished = settleEarlier(shop, out);
  if (!out.problem.empty()) return out;

  store::Error error;
  const auto troubles = store_.itemTroubles(shop.address, &error);
  if (!troubles) {
    out.problem = error.message;
    log_.append("  " + error.message + "\r\n");
    return out;
  }
  troubles_ = *troubles;
  // Items banned under the rules as they are, and items given up, are not
  // tried again (the latter until asked).
  std::set<std::string> leftOut;
  for (const auto& [id, trouble] : troubles_) {
    if ((!trouble.bannedRules.empty() && trouble.bannedRules == rulesDigest_) ||
        (trouble.failedRuns >= kMaxFailedRuns && !options.retryFailed)) {
      leftOut.insert(id);
    }
  }

  ItemList list;
  CollectTally tally(&store_, options.includeChanged ? Admit::NewAndChanged : Admit::NewOnly, leftOut);
  {
    const std::string mode = shop.mode;
    collector::Collector collector(list, log_, deployment_, [mode] { return mode; });
    collector.setRowFilter([&tally](const ItemRow& row) { return tally.consider(row); });
    const auto outcome = collector.recognizeAddress(shop.address);
    if (outcome != collector::Collector::Outcome::CrawlStarted) {
      out.problem = "店铺没有读到";
      log_.append("  " + shop.address + "：" + out.problem + "\r\n");
      return out;
    }
    while (collector.crawlRunning()) {
      if (stopped(options)) collector.requestStop();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    collector.waitForCrawl();
    if (stopped(options)) {
      out.stopped = true;
      return out;
    }
  }
  out.read = true;
  const TallyCounts counts = tally.counts();
  out.fresh = counts.fresh;
  out.copiedBefore = counts.copied;
  out.priceChanged = counts.priceChanged;
  const auto found = tally.statuses();
  for (const auto& [id, status] : found) {
    const bool wanted = status.status == CopyStatus::New ||
                        (options.includeChanged && status.status == CopyStatus::PriceChanged);
    if (!wanted || leftOut.count(id) == 0) continue;
    ++(troubles_[id].bannedRules.empty() ? out.givenUp : out.bannedBefore);
  }
  // What earlier runs saw and this one did not is what the shop took off.
  if (const auto before = store_.seenIds(shop.address, &error)) {
    for (const std::string& id : *before) out.delisted += found.count(id) == 0 ? 1 : 0;
  } else {
    log_.append("  " + error.message + "\r\n");
  }
  if (!tally.recordSeen(shop.address, started, &error)) log_.append("  " + error.message + "\r\n");
  if (const auto lookup = tally.lookupError()) {
    // Rows whose record could not be read were taken as new: say so.
    log_.append("  " + lookup->message + "\r\n");
  }
  log_.append("  " + countsLine(counts) + "  已下架：" + std::to_string(out.delisted) + "\r\n");

  std::vector<ItemRow> rows = list.rows();
  out.toCopy = static_cast<int>(rows.size());
  if (rows.empty()) {
    for (const std::string& path : unfinished) discardUnfinished(path);
    log_.append("  " + shop.address + "：没有新宝贝" + leftOutText(out) + "\r\n");
    store_.markWatchRun(shop.address, started, nullptr);
    return out;
  }
  copyInParts(shop, std::move(rows), unfinished, started, options, out);
  if (!out.stopped) store_.markWatchRun(shop.address, started, nullptr);
  return out;
}

}  // namespace fenlio::watch
