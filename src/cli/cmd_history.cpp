// fenlio-cli history: the record of copied items as a CSV file.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "base/filesys.h"
#include "base/text.h"
#include "cli/cli.h"
#include "platform/files.h"
#include "platform/process.h"
#include "watch/history_csv.h"

namespace fenlio::cli {
namespace {

namespace fs = std::filesystem;

// Why the history may not go to `out`, or nothing: only a plain file is
// written, and one that holds something else only with --overwrite.
std::optional<std::string> outProblem(const std::string& out, bool overwrite) {
  // The status call follows links, so a link to a plain file counts as one. With `ec` passed it
  // does not throw: a path whose status cannot be read counts as absent here, and the later write
  // accepts it or reports the failure.
  std::error_code ec;
  const fs::file_status target = fs::status(platform::pathFromUtf8(out), ec);
  if (!fs::exists(target)) return std::nullopt;
  if (!fs::is_regular_file(target)) return "不是普通文件（文件夹、管道或设备），历史记录不会写到那里";
  if (overwrite) return std::nullopt;
  std::ifstream in(platform::pathFromUtf8(out), std::ios::binary);
  // A file shorter than the buffer ends the read early, so gcount() gives the bytes really read
  // and the resize drops the zero padding. isHistoryCsv then judges the file's own bytes; a file
  // that cannot be opened gives an empty head.
  std::string head(watch::kHistoryHeadBytes, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  if (watch::isHistoryCsv(head)) return std::nullopt;
  return "这个文件已经存在，而且不是以前导出的历史记录；要替换它，请加上 --overwrite";
}

// Options are taken out of a copy of the arguments, so whatever is left over is an error. The
// target is checked before the record is opened, and a refused --out costs no read of the history.
int runHistory(Context& ctx) {
  std::vector<std::string> args = ctx.args;
  std::optional<std::string> out;
  if (!takeOption(args, "--out", out)) return kUsage;
  const bool overwrite = takeFlag(args, "--overwrite");
  if (!args.empty()) {
    error("history: 多余的参数：" + args.front());
    return kUsage;
  }
  if (overwrite && !out) {
    error("history: --overwrite 要和 --out 文件.csv 一起用");
    return kUsage;
  }
  if (out) {
    if (auto problem = outProblem(*out, overwrite)) {
      error("history: --out " + *out + "：" + *problem);
      return kUsage;
    }
  }
  const auto record = ctx.openStore();
  if (!record) return kUsage;
  store::Error why;
  const auto items = record->history(&why);
  if (!items) {
    error("history: " + why.message);
    return kUsage;
  }
  const std::string csv = watch::historyCsv(*items);
  if (!out) {
    // Success needs the flush as well as the write, so output that fails late still ends with
    // kRuntimeError.
    if (!print(csv) || std::fflush(stdout) != 0) {
      error("history: 无法写到标准输出");
      return kRuntimeError;
    }
    return kOk;
  }
  std::string writeError;
  if (!files::writeAtomically(*out, csv, &writeError)) {
    error("history: --out " + *out + "：" + writeError);
    return kUsage;
  }
  // The count goes to standard error, leaving standard output for the CSV itself.
  platform::writeStandard(2, "history: " + std::to_string(items->size()) + " 个复制过的宝贝已写入 " + *out + "\n");
  return kOk;
}

// The initializer does the work: it runs during static initialization and puts the command in the
// table that main searches.
const bool registered = registerCommand({
    "history",
    {},
    "history [--out 文件.csv [--overwrite]]",
    "把复制记录中的宝贝写成 CSV（UTF-8，带 BOM），写到标准输出或“文件.csv”（已有的文件不是以前导出的历史记录时，"
    "要加上 --overwrite 才替换）",
    runHistory,
});

}  // namespace
}  // namespace fenlio::cli
