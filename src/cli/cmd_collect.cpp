// fenlio-cli collect: what "添加到列表" does, without a window. The rows found
// are appended to an item list file.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "base/filesys.h"
#include "base/text.h"
#include "cli/cli.h"
#include "collector/collector.h"
#include "itemlist/listfile.h"

namespace fenlio::cli {
namespace {

// The input mode for a --mode value, empty when it names none.
std::string modeOf(const std::string& value) {
  if (value == "单品" || value == "item") return "单品";
  if (value == "列表" || value == "category") return "列表";
  if (value == "店铺" || value == "shop") return "店铺";
  return {};
}

int runCollect(Context& ctx) {
  std::vector<std::string> args = ctx.args;
  std::optional<std::string> modeArg;
  std::optional<std::string> listArg;
  if (!takeOption(args, "--mode", modeArg) || !takeOption(args, "--list", listArg)) return kUsage;
  for (const auto& a : args) {
    if (text::startsWith(a, "--")) {
      error("collect: unknown option " + a);
      return kUsage;
    }
  }
  if (!modeArg) {
    error("collect: --mode 单品|列表|店铺 (item, category, shop) is required");
    return kUsage;
  }
  const std::string mode = modeOf(*modeArg);
  if (mode.empty()) {
    error("collect: --mode must be 单品, 列表 or 店铺 (item, category, shop), not \"" + *modeArg + "\"");
    return kUsage;
  }
  if (!listArg || listArg->empty()) {
    error("collect: --list ITEMS.txt is required");
    return kUsage;
  }
  if (args.size() != 1) {
    error(args.empty() ? "collect: no ADDRESS given" : "collect: more than one address given: " + args[1]);
    return kUsage;
  }
  const std::string address = args.front();
  if (text::trimBlanks(address).empty()) {
    error("collect: ADDRESS is blank");
    return kUsage;
  }
  // Check the list file before any page is read, so a bad path costs no crawl.
  const std::string& listFile = *listArg;
  std::string existing;
  if (files::exists(listFile)) {
    std::string readError;
    const auto bytes = files::isDirectory(listFile) ? std::nullopt : files::readAll(listFile, &readError);
    if (!bytes) {
      error("collect: cannot read the list file " + listFile + (readError.empty() ? "" : ": " + readError));
      return kUsage;
    }
    existing = *bytes;
  } else {
    const std::filesystem::path parent = std::filesystem::path(listFile).parent_path();
    if (!parent.empty() && !files::isDirectory(parent.string())) {
      error("collect: the folder of the list file does not exist: " + parent.string());
      return kUsage;
    }
  }
  const auto deployment = ctx.deployment();
  if (!deployment) return kUsage;

  ItemList list;
  {
    collector::Collector collector(list, ctx.log, *deployment, [mode] { return mode; });
    const auto outcome = collector.recognizeAddress(address);
    if (outcome == collector::Collector::Outcome::CrawlStarted) {
      std::unique_ptr<ProgressBar> bar;
      if (ProgressBar::enabledFor(2)) {
        bar = std::make_unique<ProgressBar>("采集", collector.job().pageTotal);
        ctx.bar = bar.get();
      }
      while (collector.crawlRunning()) {
        if (bar) bar->setDone(collector.pagesRead());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      collector.waitForCrawl();
      if (bar) {
        bar->finish();
        ctx.bar = nullptr;
      }
    }
  }

  const std::vector<ItemRow> rows = list.rows();
  if (rows.empty()) {
    std::printf("collect: no rows added to %s\n", listFile.c_str());
    return kNoRows;
  }
  // Append to the bytes already there, so that nothing of the file changes.
  std::string bytes = existing;
  if (!bytes.empty() && bytes.back() != '\n') bytes += "\r\n";
  const listfile::ListText added = listfile::buildListText(rows);
  bytes += added.bytes;
  std::string writeError;
  if (!files::writeAtomically(listFile, bytes, &writeError)) {
    error("collect: cannot write the list file " + listFile + ": " + writeError);
    return kRuntimeError;
  }
  if (added.lostCharacters > 0) {
    error("collect: " + std::to_string(added.lostCharacters) +
          " characters have no GBK form and were written as \"?\"");
  }
  std::printf("collect: %zu %s added to %s\n", rows.size(), rows.size() == 1 ? "row" : "rows", listFile.c_str());
  return kOk;
}

const bool registered = registerCommand({
    "collect",
    {},
    "collect --mode 单品|列表|店铺 ADDRESS --list ITEMS.txt",
    "reads an item page, a category or a whole shop and appends its rows to the list file (modes also item, "
    "category, shop)",
    runCollect,
});

}  // namespace
}  // namespace fenlio::cli
