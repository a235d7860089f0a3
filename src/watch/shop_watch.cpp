// The watch run over the followed shops.
#include "watch/shop_watch.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <deque>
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
#include "platform/files.h"
#include "rules/rules.h"
#include "run/batch_run.h"
#include "watch/copy_status.h"
#include "watch/package_record.h"
#include "watch/shop_part.h"

namespace fenlio::watch {

namespace {
std::int64_t nowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }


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

// Works byte by byte, so a Chinese character of three UTF-8 bytes becomes "___". A "." is replaced
// too, which matters because a package's base name ends at its first one.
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
  // Without a dot, find gives npos and substr takes the whole host.
  std::string label = safeName(host.substr(0, host.find('.')));
  if (mode == "列表") label += "-" + safeName(collector::categoryOf(shopKey).categoryKey);
  // The fallback serves an empty host in shop mode; in "列表" mode the "-" already keeps the label
  // from being empty.
  return label.empty() ? "shop" : label;
}

std::string watchPackagePath(const std::string& outDir, const std::string& label, std::int64_t now, int part) {
  const std::string base = label + "-" + localTimeText(now, "%Y%m%d-%H%M");
  namespace fs = std::filesystem;
  for (int n = part > 0 ? part : 1;; ++n) {
    // A part whose number is taken takes the next free one: a name carries
    // one number, never a part's and a second one after it. The package's
    // base name ends at its first ".", which names the picture folder.
    const std::string name = n == 1 && part == 0 ? base : base + "-" + std::to_string(n);
    const std::string path = paths::join(outDir, name + ".csv");
    std::error_code ec;
    auto taken = [&ec](const std::string& p) { return fs::exists(fs::symlink_status(platform::pathFromUtf8(p), ec)); };
    if (!taken(path) && !taken(paths::join(outDir, name)) && !taken(path + ".journal")) {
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
  return "关注方式要是 店铺 或 列表";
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
  // A change of the word rules tries banned items again.
  rulesDigest_ = bannedRulesDigest(settings_.page().rules);

  // Shops are read several at a time, each on a thread of its own. Their
  // packages are begun here as their reading ends, kPackagesAtOnce going on
  // together and a shop's own one after another; all of them share the
  // gateway's calls at once and the allowance, so the gateway is not left
  // idle while one package's last items come in and the next is not begun.
  const std::size_t count = shops->size();
  std::vector<std::optional<ShopRead>> reads(count);
  std::deque<std::size_t> ready;
  std::atomic<std::size_t> next{0};
  auto reader = [&] {
    for (std::size_t i; (i = next++) < count;) {
      std::optional<ShopRead> read;
      if (!stopped(options)) read = readShop((*shops)[i], options);
      std::lock_guard guard(changedMutex_);
      reads[i] = std::move(read);
      ready.push_back(i);
      changed_.notify_all();
    }
  };
  slots_ = std::make_shared<engine::GatewaySlots>(engine::kRunWorkers);
  std::vector<std::thread> readers;
  for (std::size_t t = 0; t < std::min(count, kShopsReadAtOnce); ++t) readers.emplace_back(reader);

  std::deque<std::size_t> waiting;           // shops read whose packages are not all begun
  std::vector<std::unique_ptr<Part>> going;  // packages begun, in the order they were
  std::set<std::size_t> busy;                // shops with a package going
  std::map<std::size_t, std::vector<std::string>> taking;  // the ids each shop waiting or busy copies
  std::set<std::string> taken;                             // all of them
  const auto shopEnds = [&](std::size_t i) {
    ShopRead& read = *reads[i];
    if (!read.out.stopped && read.runOver) store_.markWatchRun((*shops)[i].address, read.started, nullptr);
    for (const std::string& id : taking[i]) taken.erase(id);
    taking.erase(i);
  };
  for (std::size_t arrived = 0; arrived < count || !waiting.empty() || !going.empty();) {
    std::vector<std::size_t> newlyRead;
    {
      std::unique_lock guard(changedMutex_);
      const auto anything = [&] {
        return !ready.empty() ||
               std::any_of(going.begin(), going.end(), [](const auto& part) { return !part->runner->running(); });
      };
      // A package's last rows taken wake no one: asked every few milliseconds.
      changed_.wait_for(guard, std::chrono::milliseconds(10), anything);
      newlyRead.assign(ready.begin(), ready.end());
      ready.clear();
    }
    arrived += newlyRead.size();
    for (const std::size_t i : newlyRead) {
      if (!reads[i] || !toCopy((*shops)[i], *reads[i], taken, options)) continue;
      for (const ItemRow& row : reads[i]->rows) {
        taking[i].push_back(row.id);
        taken.insert(row.id);
      }
      waiting.push_back(i);
    }
    if (stopped(options)) {
      // Packages begun stop at their checkpoints; one already being written is let finish.
      for (auto& part : going) {
        if (part->runner->stop()) {
          reads[part->shop]->out.stopped = true;
          reads[part->shop]->out.unwritten.push_back(part->path);
          busy.erase(part->shop);
          std::erase(waiting, part->shop);
          shopEnds(part->shop);
          parked_.push_back(std::move(part));
        }
      }
      std::erase(going, nullptr);
      // A package not begun is begun by the next run, as new items then.
      for (const std::size_t i : waiting) {
        if (busy.count(i) != 0) continue;
        reads[i]->out.stopped = true;
        shopEnds(i);
      }
      std::erase_if(waiting, [&](std::size_t i) { return busy.count(i) == 0; });
    }
    for (auto& part : going) {
      if (part->runner->running()) continue;
      const std::size_t i = part->shop;
      busy.erase(i);
      ShopRead& read = *reads[i];
      if (!endPart((*shops)[i], *part, read, options) || read.nextPart == read.parts.size()) {
        std::erase(waiting, i);
        shopEnds(i);
      }
      part.reset();
    }
    std::erase(going, nullptr);
    // The next package begins once those going have taken their last rows:
    // theirs go first at the gateway, and a package is not begun beside
    // one that found the allowance spent.
    const auto roomForOne = [&] {
      return going.size() < kPackagesAtOnce && !stopped(options) &&
             std::all_of(going.begin(), going.end(), [](const auto& part) { return part->runner->lastRowsTaken(); });
    };
    for (auto it = waiting.begin(); it != waiting.end() && roomForOne();) {
      const std::size_t i = *it;
      if (busy.count(i) != 0) {
        ++it;
        continue;
      }
      if (auto part = beginNext((*shops)[i], i, *reads[i], options)) {
        busy.insert(i);
        going.push_back(std::move(part));
        ++it;
      } else {
        shopEnds(i);
        it = waiting.erase(it);
      }
    }
  }
  for (std::thread& t : readers) t.join();
  std::vector<ShopOutcome> outcomes;
  for (std::optional<ShopRead>& read : reads) {
    if (read) outcomes.push_back(std::move(read->out));
  }
  return outcomes;
}

ShopWatch::ShopRead ShopWatch::readShop(const store::WatchedShop& shop, const WatchRunOptions& options) {
  ShopRead read;
  ShopOutcome& out = read.out;
  out.address = shop.address;
  const std::int64_t started = read.started = nowSeconds();
  log_.append("  关注的店铺：" + shop.address + "\r\n");
  read.unfinished = settleEarlier(shop, out);
  if (!out.problem.empty()) return read;

  store::Error error;
  const auto troubles = store_.itemTroubles(shop.address, &error);
  if (!troubles) {
    out.problem = error.message;
    log_.append("  " + error.message + "\r\n");
    return read;
  }
  read.troubles = *troubles;
  const auto& known = read.troubles;
  // Items banned under the rules as they are, and items given up, are not
  // tried again (the latter until asked).
  std::set<std::string> leftOut;
  for (const auto& [id, trouble] : known) {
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
    // Pages in flight at a stop add no lines after the stop's own.
    collector.setStopWhen([this, &options] { return stopped(options); });
    const auto outcome = collector.recognizeAddress(shop.address);
    if (outcome != collector::Collector::Outcome::CrawlStarted) {
      out.problem = "店铺页面读取失败";
      log_.append("  " + shop.address + "：" + out.problem + "\r\n");
      return read;
    }
    while (collector.crawlRunning()) {
      if (stopped(options)) collector.requestStop();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    collector.waitForCrawl();
    if (stopped(options)) {
      out.stopped = true;
      return read;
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
    ++(known.at(id).bannedRules.empty() ? out.givenUp : out.bannedBefore);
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

  read.rows = list.rows();
  out.toCopy = static_cast<int>(read.rows.size());
  return read;
}

bool ShopWatch::toCopy(const store::WatchedShop& shop, ShopRead& read, const std::set<std::string>& taking,
                       const WatchRunOptions& options) {
  ShopOutcome& out = read.out;
  if (!out.read) return false;
  if (read.rows.empty()) {
    for (const std::string& path : read.unfinished) discardUnfinished(path);
    log_.append("  " + shop.address + "：没有新宝贝" + leftOutText(out) + "\r\n");
    store_.markWatchRun(shop.address, read.started, nullptr);
    return false;
  }
  // Read beside other shops: what another shop's package took meanwhile,
  // or is taking (a category of a watched shop lists the same items), is
  // not copied twice.
  const int before = static_cast<int>(read.rows.size());
  std::vector<std::string> ids;
  for (const ItemRow& row : read.rows) ids.push_back(row.id);
  store::Error error;
  const auto copied = store_.copiedStates(ids, &error);
  if (!copied) log_.append("  " + error.message + "\r\n");
  std::erase_if(read.rows, [&](const ItemRow& row) {
    if (taking.count(row.id) != 0) return true;
    if (!copied) return false;
    const auto it = copied->find(row.id);
    if (it == copied->end()) return false;
    const CopyStatus status = statusOf(row.price, it->second).status;
    return status == CopyStatus::Copied || !options.includeChanged;
  });
  if (const int taken = before - static_cast<int>(read.rows.size()); taken > 0) {
    out.toCopy -= taken;
    out.fresh = std::max(0, out.fresh - taken);
    out.copiedBefore += taken;
    log_.append("  " + std::to_string(taken) + " 个新宝贝已在另一个关注的店铺的数据包中，不再复制\r\n");
  }
  if (read.rows.empty()) {
    log_.append("  " + shop.address + "：没有新宝贝" + leftOutText(out) + "\r\n");
    store_.markWatchRun(shop.address, read.started, nullptr);
    return false;
  }
  return true;
}

}  // namespace fenlio::watch
