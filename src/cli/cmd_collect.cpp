// fenlio-cli collect: what "添加到列表" does, without a window, on the list an
// item list file holds. The rows found are added to the file; every byte
// already in it stays.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include <thread>

#include "base/filesys.h"
#include "base/paths.h"
#include "base/text.h"
#include "cli/cli.h"
#include "collector/collector.h"
#include "itemlist/listfile.h"
#include "platform/files.h"
#include "watch/copy_status.h"

namespace fenlio::cli {
namespace {

// The input mode for a --mode value, empty when it names none.
std::string modeOf(const std::string& value) {
  if (value == "单品" || value == "item") return "单品";
  if (value == "列表" || value == "category") return "列表";
  if (value == "店铺" || value == "shop") return "店铺";
  return {};
}

// Reads an existing list file into `list`. A missing file is an empty list
// when its folder can take it. False (after the one-line error) when the
// file cannot be a list or the folder cannot be written.
bool loadListFile(Context& ctx, const std::string& listFile, ItemList& list, std::size_t& rowCount) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(platform::pathFromUtf8(listFile), ec);
  // Windows' devices are no files to the library: asked apart.
  if (const platform::FileKind kind = platform::fileStatus(listFile).kind;
      kind == platform::FileKind::Device || kind == platform::FileKind::Pipe) {
    error("collect: 宝贝列表文件 " + listFile + " 无法使用：这不是普通文件");
    return false;
  }
  if (status.type() != fs::file_type::not_found) {
    if (ec) {
      error("collect: 无法读取宝贝列表文件 " + listFile + "：" + files::errorCodeDetail(ec));
      return false;
    }
    // A device or a pipe would be replaced by a plain file on writing.
    if (!fs::is_regular_file(status) && !fs::is_directory(status)) {
      error("collect: 宝贝列表文件 " + listFile + " 无法使用：这不是普通文件");
      return false;
    }
    std::string why;
    const auto parsed = listfile::readListFile(listFile, &why);
    if (!parsed) {
      error("collect: 无法读取宝贝列表文件 " + listFile + "：" + why);
      return false;
    }
    if (parsed->looksLikeUtf8) {
      ctx.log.append("  宝贝列表文件看起来是UTF-8编码，已按GBK编码读取，新加的宝贝按GBK编码写入：" + listFile + "\r\n");
    }
    if (parsed->skippedLines > 0) {
      ctx.log.append("  宝贝列表文件中有 " + std::to_string(parsed->skippedLines) +
                     " 行不是“名称||ID||价格||地址”四个字段，原样保留：" + listFile + "\r\n");
    }
    list.replaceAll(parsed->rows);
    rowCount = parsed->rows.size();
  }
  const std::string folder = paths::parentOf(listFile);
  if (!files::isDirectory(folder)) {
    error("collect: 宝贝列表文件所在的文件夹不存在：" + folder);
    return false;
  }
  if (int err = 0; !platform::folderWritable(folder, &err)) {
    error("collect: 宝贝列表文件所在的文件夹无法写入：" + folder + "（" + files::errnoDetail(err) + "）");
    return false;
  }
  return true;
}

// The line on standard output, for scripts too: the count, then the file
// to the end of the line (0 when nothing went in).
std::string addedLine(std::size_t count, const std::string& listFile) {
  return "collect: " + std::to_string(count) + " 个宝贝已加入 " + listFile + "\n";
}

// Adds the rows to the file as it is now (whatever the user or another
// command put there meanwhile stays too).
int appendRows(Context& ctx, const std::string& listFile, const std::vector<ItemRow>& added) {
  const std::string notAdded = "；找到的 " + std::to_string(added.size()) + " 个宝贝没有加入";
  ctx.removeStaleTemporariesOf(listFile);
  files::Error why;
  const auto current = files::readAll(listFile, files::limits::kListFile, &why);
  if (!current && why.code != files::Error::Code::Missing) {
    error("collect: 无法再次读取宝贝列表文件 " + listFile + "：" + why.message + notAdded);
    return kRuntimeError;
  }
  const listfile::ListText text = listfile::appendListText(current.value_or(std::string()), added);
  std::string writeError;
  if (!files::writeAtomically(listFile, text.bytes, &writeError)) {
    error("collect: 无法写入宝贝列表文件 " + listFile + "：" + writeError + notAdded);
    return kRuntimeError;
  }
  if (text.changedFields > 0) {
    error("collect: " + std::to_string(text.changedFields) + " 个字段中有“||”、换行或控制字符，已换成空格写入");
  }
  if (text.lostCharacters > 0) {
    error("collect: " + std::to_string(text.lostCharacters) + " 个字符无法用 GBK 编码保存，已写成“?”");
  }
  // The rows went in before the byte that ends the text: what follows it
  // stays in the file, unread by every command.
  if (current) {
    const listfile::ParsedList before = listfile::parseListText(*current);
    if (before.unreadLines > 0) {
      error("collect: 宝贝加在了 " + listFile + " 中的 " + std::string(before.endMark == '\0' ? "NUL" : "Ctrl-Z") +
            " 字节之前；它后面的 " + std::to_string(before.unreadLines) + " 行没有读取，其中的宝贝不会复制");
    }
  }
  print(addedLine(added.size(), listFile));
  return kOk;
}

int runCollect(Context& ctx) {
  std::vector<std::string> args = ctx.args;
  std::optional<std::string> modeArg;
  std::optional<std::string> listArg;
  if (!takeOption(args, "--mode", modeArg) || !takeOption(args, "--list", listArg)) return kUsage;
  const bool newOnly = takeFlag(args, "--new-only");
  for (const auto& a : args) {
    if (text::startsWith(a, "--")) {
      error("collect: 不认识的选项：" + a);
      return kUsage;
    }
  }
  if (!modeArg) {
    error("collect: 请用 --mode 单品|列表|店铺（item、category、shop）给出采集方式");
    return kUsage;
  }
  const std::string mode = modeOf(*modeArg);
  if (mode.empty()) {
    error("collect: --mode 要是 单品、列表 或 店铺（item、category、shop），不是“" + *modeArg + "”");
    return kUsage;
  }
  if (!listArg || listArg->empty()) {
    error("collect: 请用 --list ITEMS.txt 给出宝贝列表文件");
    return kUsage;
  }
  if (args.size() != 1) {
    error(args.empty() ? "collect: 请给出要采集的地址" : "collect: 只能给出一个地址，多了：" + args[1]);
    return kUsage;
  }
  const std::string address = args.front();
  if (text::trimBlanks(address).empty()) {
    error("collect: 地址是空的");
    return kUsage;
  }
  const std::string& listFile = *listArg;
  // The list file is read into the list first, as the window holds it: the
  // counts the collector logs are those of the whole list, and a file that
  // cannot be a list costs no crawl.
  ItemList list;
  std::size_t rowsBefore = 0;
  if (!loadListFile(ctx, listFile, list, rowsBefore)) return kUsage;
  const auto deployment = ctx.deployment();
  if (!deployment) return kUsage;
  const auto record = ctx.openStore();
  if (!record) return kUsage;
  std::set<std::string> idsInList;
  for (const ItemRow& row : list.rows()) idsInList.insert(row.id);
  watch::CollectTally tally(record.get(), newOnly ? watch::Admit::NewOnly : watch::Admit::All, std::move(idsInList));
  const auto collectedAt = static_cast<std::int64_t>(std::time(nullptr));

  using Outcome = collector::Collector::Outcome;
  Outcome outcome = Outcome::Ignored;
  {
    collector::Collector collector(list, ctx.log, *deployment, [mode] { return mode; });
    collector.setRowFilter([&tally](const ItemRow& row) { return tally.consider(row); });
    outcome = collector.recognizeAddress(address);
    if (outcome == Outcome::CrawlStarted) {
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

  // A refused address saw nothing: no counts, and nothing recorded as seen
  // (an empty sighting would count the shop's items as taken off).
  if (outcome != Outcome::RowAdded && outcome != Outcome::CrawlStarted) {
    print(addedLine(0, listFile));
    return kNoRows;
  }
  // What was found is seen, whether or not it went into the list.
  store::Error seenError;
  if (!tally.recordSeen(watch::shopKey(mode, address), collectedAt, &seenError)) error("collect: " + seenError.message);
  if (const auto lookup = tally.lookupError()) error("collect: " + lookup->message + "；这些宝贝都按新宝贝算");

  // The collector only appends, so the new rows are those behind the old.
  const std::vector<ItemRow> all = list.rows();
  const std::vector<ItemRow> added(all.begin() + static_cast<std::ptrdiff_t>(std::min(rowsBefore, all.size())),
                                   all.end());
  ctx.log.append("  " + watch::countsLine(tally.counts()) + "\r\n");
  if (added.empty()) {
    print(addedLine(0, listFile));
    return kNoRows;
  }
  return appendRows(ctx, listFile, added);
}

const bool registered = registerCommand({
    "collect",
    {},
    "collect --mode 单品|列表|店铺 地址 --list ITEMS.txt [--new-only]",
    "读取一个宝贝页面、一个分类或整个店铺，把找到的宝贝加到宝贝列表文件末尾（--mode 也可以写 item、category、shop）；"
    "--new-only 只加入从未复制过、也不在列表中的宝贝",
    runCollect,
});

}  // namespace
}  // namespace fenlio::cli
