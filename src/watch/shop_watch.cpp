// The watch run over the followed shops.
#include "watch/shop_watch.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "base/paths.h"
#include "base/text.h"
#include "base/timetext.h"
#include "collector/address_rules.h"
#include "collector/collector.h"
#include "itemlist/itemlist.h"
#include "run/batch_run.h"
#include "watch/copy_status.h"
#include "watch/allowance_record.h"
#include "watch/package_record.h"

namespace fenlio::watch {

namespace {
std::int64_t nowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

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

std::string watchPackagePath(const std::string& outDir, const std::string& label, std::int64_t now) {
  const std::string base = label + "-" + localTimeText(now, "%Y%m%d-%H%M");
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

ShopWatch::ShopWatch(store::Store& store, RunLog& log, const Settings& settings, Deployment deployment,
                     web::CredentialList credentials)
    : store_(store),
      log_(log),
      settings_(settings),
      deployment_(std::move(deployment)),
      credentials_(std::move(credentials)) {}

std::optional<std::vector<ShopOutcome>> ShopWatch::run(const WatchRunOptions& options, store::Error* error) {
  const auto shops = store_.watches(error);
  if (!shops) return std::nullopt;
  std::vector<ShopOutcome> outcomes;
  for (const store::WatchedShop& shop : *shops) {
    if (stop_) break;
    outcomes.push_back(runShop(shop, options));
  }
  return outcomes;
}

ShopOutcome ShopWatch::runShop(const store::WatchedShop& shop, const WatchRunOptions& options) {
  ShopOutcome out;
  out.address = shop.address;
  const std::int64_t started = nowSeconds();
  log_.append("  关注的店铺：" + shop.address + "\r\n");

  ItemList list;
  CollectTally tally(&store_, options.includeChanged ? Admit::NewAndChanged : Admit::NewOnly, {});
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
      if (stop_) collector.requestStop();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    collector.waitForCrawl();
    if (stop_) {
      out.problem = "已停止";
      return out;
    }
  }
  out.read = true;
  const TallyCounts counts = tally.counts();
  out.fresh = counts.fresh;
  out.copiedBefore = counts.copied;
  out.priceChanged = counts.priceChanged;
  store::Error error;
  // What earlier runs saw and this one did not is what the shop took off.
  if (const auto before = store_.seenIds(shop.address, &error)) {
    const auto found = tally.statuses();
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

  out.toCopy = list.rowCount();
  if (out.toCopy == 0) {
    log_.append("  " + shop.address + "：没有新宝贝\r\n");
    store_.markWatchRun(shop.address, started, nullptr);
    return out;
  }

  const std::string packagePath = watchPackagePath(options.outDir, shopLabel(shop.mode, shop.address), started);
  engine::BatchRunner runner(list, log_, settings_, deployment_, credentials_);
  if (options.fetchTimeout > 0) runner.setFetchTimeout(options.fetchTimeout);
  runner.setAllowanceBook(std::make_shared<AllowanceRecord>(store_));
  std::string recordProblem;
  runner.setPackageWrittenHandler(
      [&](const std::string& path, const std::vector<engine::PackagedRow>& rows) {
        recordProblem = recordWrittenPackage(store_, path, rows, nowSeconds(), shop.address);
      });
  const engine::StartResult start = runner.start(packagePath);
  if (start.kind != engine::StartResult::Kind::Started) {
    out.problem = start.message.empty() ? "数据包没有开始生成" : start.message;
    log_.append("  " + packagePath + "：" + out.problem + "\r\n");
    return out;
  }
  while (!runner.waitIdle(std::chrono::milliseconds(100))) {
    if (stop_ && runner.stop()) {
      out.problem = "已停止";
      return out;
    }
  }
  const auto summary = runner.lastSummary();
  if (!summary || !summary->packageWritten) {
    out.problem = "数据包没有写成：" + (summary ? summary->error : std::string());
    return out;
  }
  out.copied = summary->copied;
  out.packagePath = summary->packagePath;
  if (!recordProblem.empty()) {
    out.problem = text::trimBlanks(recordProblem);
    log_.append(recordProblem);
  }
  store_.markWatchRun(shop.address, started, nullptr);
  return out;
}

}  // namespace fenlio::watch
