// fenlio-cli generate: the generation run without a window. At the end the
// list file loses exactly the lines of the rows that were copied, so running
// the command again (into a fresh package) retries the others. A run that was
// stopped or killed leaves its journal beside the package; the same command
// again continues it (--fresh starts over).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>

#include "base/filesys.h"
#include "base/settings.h"
#include "cli/cli.h"
#include "cli/stop_signals.h"
#include "run/batch_run.h"
#include "run/package_claim.h"
#include "run/finished_journal.h"
#include "itemlist/itemlist.h"
#include "itemlist/listfile.h"
#include "platform/files.h"
#include "platform/process.h"
#include "watch/allowance_record.h"
#include "watch/package_record.h"
#include "web/credentials.h"

namespace fenlio::cli {
namespace {

namespace fs = std::filesystem;

struct GenerateOptions {
  std::string listPath;
  std::string outPath;      // as given
  std::string packagePath;  // absolute
  int layout = 0;           // 0: the settings' layout
  bool overwrite = false;
  bool fresh = false;  // discard the journal of an unfinished run
  // The package stands beside its journal (and no --overwrite): refused once
  // the list tells whether the journal is a finished run's leftover.
  bool packageBesideJournal = false;
};

bool sameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  const fs::path pa = platform::pathFromUtf8(a);
  const fs::path pb = platform::pathFromUtf8(b);
  if (fs::equivalent(pa, pb, ec)) return true;
  const fs::path ca = fs::weakly_canonical(pa, ec);
  if (ec) return false;
  const fs::path cb = fs::weakly_canonical(pb, ec);
  return !ec && ca == cb;
}

// "<dir>/<base>_<n><rest>" whose file and picture folder do not exist yet:
// where a retry goes without touching the package just written.
std::string freshPackagePath(const std::string& packagePath) {
  const fs::path path = platform::pathFromUtf8(packagePath);
  const std::string file = platform::utf8FromPath(path.filename());
  const std::size_t dot = file.find('.');
  const std::string base = file.substr(0, dot);
  const std::string rest = dot == std::string::npos ? std::string() : file.substr(dot);
  for (int n = 2;; ++n) {
    const std::string name = base + "_" + std::to_string(n);
    const fs::path candidate = path.parent_path() / platform::pathFromUtf8(name + rest);
    std::error_code ec;
    if (!fs::exists(candidate, ec) && !fs::exists(path.parent_path() / platform::pathFromUtf8(name), ec)) {
      return platform::utf8FromPath(candidate);
    }
  }
}

void refuseExistingPackage(const GenerateOptions& o) {
  error("generate: --out " + o.outPath +
        ": the package file already exists; choose another file, or give --overwrite to replace it");
}

// Parses the arguments and checks what can be checked before anything is
// read; prints the error and gives nothing when they do not do.
std::optional<GenerateOptions> parseOptions(Context& ctx) {
  std::vector<std::string> args = ctx.args;
  std::optional<std::string> listPath;
  std::optional<std::string> outPath;
  std::optional<std::string> layoutText;
  GenerateOptions o;
  if (!takeOption(args, "--list", listPath) || !takeOption(args, "--out", outPath) ||
      !takeOption(args, "--layout", layoutText)) {
    return std::nullopt;
  }
  o.overwrite = takeFlag(args, "--overwrite");
  o.fresh = takeFlag(args, "--fresh");
  if (!args.empty()) {
    error("generate: unexpected argument: " + args.front());
    return std::nullopt;
  }
  if (!listPath) {
    error("generate: --list ITEMS.txt is required");
    return std::nullopt;
  }
  if (!outPath) {
    error("generate: --out PACKAGE.csv is required");
    return std::nullopt;
  }
  o.listPath = *listPath;
  o.outPath = *outPath;
  if (layoutText) {
    if (*layoutText != "4" && *layoutText != "5") {
      error("generate: --layout must be 4 or 5, not " + *layoutText);
      return std::nullopt;
    }
    o.layout = *layoutText == "4" ? 4 : 5;
  }

  std::error_code ec;
  o.packagePath = platform::utf8FromPath(fs::absolute(platform::pathFromUtf8(o.outPath), ec).lexically_normal());
  if (ec || !engine::packagePlace(o.packagePath)) {
    error("generate: --out " + o.outPath + ": the package file needs a name before its first \".\"");
    return std::nullopt;
  }
  // Writing the package over the list would lose both.
  if (sameFile(o.packagePath, o.listPath)) {
    error("generate: --out " + o.outPath + " names the item list " + o.listPath + " itself");
    return std::nullopt;
  }
  if (fs::exists(fs::symlink_status(platform::pathFromUtf8(o.packagePath), ec)) && !o.overwrite) {
    // A finished run removes its journal: both standing means the package
    // was written but the run ended before the list file was.
    if (fs::exists(fs::symlink_status(platform::pathFromUtf8(engine::journalPathFor(o.packagePath)), ec))) {
      o.packageBesideJournal = true;
      return o;
    }
    refuseExistingPackage(o);
    return std::nullopt;
  }
  return o;
}

// A package standing beside its journal, without --overwrite: either the run
// that wrote it ended before the list file lost the copied rows (the journal
// writes it again), or it ended after, just before it removed the journal
// (the journal is a leftover, removed here). Refused either way.
void refusePackageBesideJournal(const GenerateOptions& o, const std::vector<ItemRow>& listed) {
  const std::string journal = engine::journalPathFor(o.packagePath);
  if (!engine::isFinishedRunJournal(o.packagePath, listed)) {
    error("generate: --out " + o.outPath + ": the package file already exists, and so does its journal " + journal +
          " (a run wrote the package but ended before it took the copied rows out of the list); give --overwrite "
          "to write the package again from the journal, or choose another file");
    return;
  }
  std::string removeError;
  if (engine::RunJournal::remove(journal, &removeError)) {
    error("generate: the journal " + journal + " was left by the run that wrote " + o.packagePath +
          " (its rows are in the package and no longer in " + o.listPath + "); it was removed");
  } else {
    error("generate: the journal " + journal + " was left by the run that wrote " + o.packagePath +
          ", but could not be removed: " + removeError);
  }
  refuseExistingPackage(o);
}

// Why a journal cannot be continued, in the command line's words.
std::string journalProblem(const engine::JournalState& state, const std::string& listPath) {
  using engine::JournalProblem;
  switch (state.problem) {
    case JournalProblem::None:
      return "it can be continued";
    case JournalProblem::Unreadable:
      return "it cannot be read (" + state.cause + ")";
    case JournalProblem::NotAJournal:
      return "it is not a journal of this program";
    case JournalProblem::OldFormat:
      return "it is in the text format of an earlier version of this program, which this version does not read "
             "(the earlier version can finish that run)";
    case JournalProblem::Damaged:
      return "it is damaged (" + state.cause + ")";
    case JournalProblem::OtherFormat:
      return "it is of another format version (" + state.journalVersion + ")";
    case JournalProblem::TooLarge:
      return "it is larger than any journal of a run can be";
    case JournalProblem::OtherProgram:
      return "it was written by another program version (" + state.journalVersion + ")";
    case JournalProblem::OtherSettings: {
      std::string words = "it was written with other settings:";
      for (const auto& d : state.differences)
        words += " " + d.key + " (journal \"" + d.journal + "\", now \"" + d.now + "\")";
      return words;
    }
    case JournalProblem::NothingInList:
      return "none of its " + std::to_string(state.provenRows) + " copied rows is in " + listPath;
  }
  return {};
}

// The positions in the file of the rows with these keys (the list gave the
// rows their keys in file order).
std::vector<std::size_t> linesOf(const std::vector<ItemRow>& listed, const std::set<std::uint64_t>& keys) {
  std::vector<std::size_t> lines;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (keys.count(listed[i].key) != 0) lines.push_back(i);
  }
  return lines;
}

// The package's lock, for the whole command: before the journal is read and
// until the list file no longer holds the copied rows, and only after the
// place's own checks. Nothing (and the error printed, in the window's words)
// when the place cannot take the package or another run holds it.
std::shared_ptr<engine::PackageLock> lockPackage(const GenerateOptions& o) {
  engine::PackageClaim claim = engine::claimPackage(o.packagePath);
  if (!claim.claimed()) error("generate: --out " + o.outPath + ": " + claim.message);
  return claim.lock;
}

// The journal's name for a line that sends the user to it, or words saying
// there is none to continue from.
std::string continueHint(const std::string& journalPath) {
  if (files::exists(journalPath)) return "the same command continues from the journal " + journalPath;
  return "there is no journal to continue from";
}

int runGenerate(Context& ctx, const GenerateOptions& o) {
  const std::shared_ptr<engine::PackageLock> lock = lockPackage(o);
  if (!lock) return kUsage;
  std::string why;
  const auto parsed = listfile::readListFile(o.listPath, &why);
  if (!parsed) {
    error("generate: cannot read the item list " + o.listPath + ": " + why);
    return kUsage;
  }
  if (o.packageBesideJournal) {
    refusePackageBesideJournal(o, parsed->rows);
    return kUsage;
  }

  if (parsed->looksLikeUtf8) {
    ctx.log.append("  宝贝列表文件看起来是UTF-8编码，已按GBK编码读取，文字可能是乱码：" + o.listPath + "\r\n");
  }
  if (parsed->skippedLines > 0) {
    ctx.log.append("  宝贝列表文件中有 " + std::to_string(parsed->skippedLines) +
                   " 行不是“名称||ID||价格||地址”四个字段，已跳过（这些行留在文件中）：" + o.listPath + "\r\n");
  }
  const std::string unread = listfile::unreadLinesNote(*parsed, o.listPath);
  if (!unread.empty()) ctx.log.append(unread);

  auto deployment = ctx.deployment();
  if (!deployment) return kUsage;
  // Before any request: a record that cannot take the items stops the run now.
  const std::shared_ptr<store::Store> record = ctx.openStore(true);
  if (!record) return kUsage;
  // A record whose allowance cannot be read is refused like any damaged
  // record, rather than run past the bans other programs met.
  if (store::Error unusable; !record->allowance(web::beijingDay(std::time(nullptr)), std::time(nullptr), &unusable)) {
    error("generate: " + unusable.message);
    return kUsage;
  }
  Settings settings;
  if (!ctx.loadSettings(settings, ctx.optionsFile)) return kUsage;
  const web::CredentialLoad load = web::loadCredentials(*deployment);
  const web::CredentialList& credentials = load.pairs;
  if (credentials.empty()) {
    error("generate: no credential pairs could be loaded from " + deployment->credential_base + " (" +
          deployment->file + "): " + web::describe(load));
    return kUsage;
  }

  ItemList list;
  list.replaceAll(parsed->rows);
  if (list.rowCount() == 0) {
    std::fprintf(stdout, "%s holds no rows: nothing to copy, no package written\n", o.listPath.c_str());
    return parsed->unreadLines == 0 ? kOk : kSomeFailed;
  }
  const std::vector<ItemRow> listed = list.rows();

  // The bar outlives the runner: a worker of a stopped run may still report.
  auto bar = std::make_unique<ProgressBar>("生成数据包", list.rowCount());
  engine::BatchRunner runner(list, ctx.log, settings, *deployment, credentials);
  runner.setLayout(o.layout);
  runner.setAllowanceBook(std::make_shared<watch::AllowanceRecord>(record));
  ctx.bar = bar.get();
  runner.setProgressHandler([&bar](int done, int) { bar->setDone(done); });
  // The items count as copied once their package stands.
  std::string recordProblem;
  runner.setPackageWrittenHandler([&](const std::string& path, const std::vector<engine::PackagedRow>& rows) {
    recordProblem = watch::recordWrittenPackage(*record, path, rows, static_cast<std::int64_t>(std::time(nullptr)));
    if (!recordProblem.empty()) ctx.log.append(recordProblem);
  });
  StopSignals signals;
  auto detachBar = [&] {
    ctx.bar = nullptr;
    bar->finish();
  };

  const std::string journalPath = engine::journalPathFor(o.packagePath);
  engine::StartOptions startOptions;
  startOptions.journal = o.fresh ? engine::RunJournal::Use::Fresh : engine::RunJournal::Use::Continue;
  // Removed here once the list file no longer holds the copied rows.
  startOptions.removeJournalAtFinish = false;
  startOptions.lock = lock;
  // Checked once more as the package is written: one that appeared meanwhile
  // is replaced only with --overwrite.
  startOptions.replaceExisting = o.overwrite;
  const engine::StartResult started = runner.start(o.packagePath, startOptions);
  if (started.kind != engine::StartResult::Kind::Started) {
    detachBar();
    if (started.kind == engine::StartResult::Kind::Refused) {
      using Reason = engine::StartResult::Reason;
      // A journal that cannot be continued is refused, rather than mixing
      // rows made under other settings or starting over unasked.
      if (started.reason == Reason::Journal) {
        error("generate: --out " + o.outPath + ": the journal of an unfinished run, " + journalPath +
              ", cannot be continued: " + journalProblem(started.journal, o.listPath) +
              "; give --fresh to discard it and start over");
        return kUsage;
      }
      const std::string culprit = started.reason == Reason::PackagePath   ? "--out " + o.outPath
                                  : started.reason == Reason::TooManyRows ? "--list " + o.listPath
                                  : started.reason == Reason::Settings    ? "options " + ctx.optionsFile
                                                                          : "deploy " + deployment->file;
      error("generate: " + started.message + " (" + culprit + ")");
      return kUsage;
    }
    return kOk;
  }
  bar->setTotal(runner.total());

  while (!runner.waitIdle(std::chrono::milliseconds(100))) {
    // Stop: no package file, and the list file stays as it was. A run that
    // is already writing its package cannot be stopped; it finishes.
    if (StopSignals::received() != 0 && runner.stop()) break;
  }
  const auto summary = runner.lastSummary();
  if (const int signal = StopSignals::received(); signal != 0 && !summary) {
    detachBar();
    std::fprintf(stderr,
                 "fenlio-cli: generate stopped by %s; no package written, %s unchanged; %s\n", signalName(signal).c_str(),
                 o.listPath.c_str(), continueHint(journalPath).c_str());
    // A worker may still wait for a fetch; do not keep the user waiting for it.
    if (!runner.waitWorkers(std::chrono::seconds(2))) {
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(signalStatus(signal));
    }
    return signalStatus(signal);
  }
  detachBar();
  if (summary && summary->packageAppeared) {
    error("generate: --out " + o.outPath + ": a file appeared at " + o.packagePath +
          " while the run was under way; it was left as it is and no package was written; " + o.listPath +
          " unchanged; " + continueHint(journalPath) + " (with --overwrite to replace that file), or choose another file");
    return kUsage;
  }
  if (!summary || !summary->packageWritten) {
    error("generate: the package " + o.packagePath + " could not be written" +
          (summary ? ": " + summary->error : std::string()) + "; " + o.listPath + " unchanged; " +
          continueHint(journalPath));
    return kRuntimeError;
  }

  std::string listError;
  if (!listfile::removeRowLines(o.listPath, *parsed, linesOf(listed, summary->copiedKeys), &listError)) {
    error("generate: the package " + o.packagePath + " was written, but the copied rows could not be taken out of " +
          o.listPath + ": " + listError + "; the journal " + journalPath +
          " stays: the same command with --overwrite writes the package again without fetching them");
    return kRuntimeError;
  }
  if (const std::string folder = platform::utf8FromPath(fs::absolute(platform::pathFromUtf8(o.listPath)).parent_path());
      !files::flushFolder(folder, &listError)) {
    ctx.log.append("  宝贝列表文件所在的文件夹无法写入磁盘：" + folder + "（" + listError + "）\r\n");
  }
  // The run is over: its package stands and its rows left the list.
  if (std::string removeError; !engine::RunJournal::remove(journalPath, &removeError)) {
    error("generate: the journal " + journalPath + " could not be removed: " + removeError +
          "; remove it before generating into " + o.packagePath + " again");
  }
  // Items kept out for a banned word did not fail: they are counted apart.
  const std::string banned = summary->banned > 0 ? " 屏蔽：" + std::to_string(summary->banned) : std::string();
  std::fprintf(stdout, "复制完成！ 下载总数： %d 成功下载： %d 下载失败： %d%s 图片下载失败： %d 取自断点记录： %d\n",
               summary->total, summary->copied, summary->failed - summary->banned, banned.c_str(),
               summary->failedPictures, summary->fromJournal);
  std::fprintf(stdout, "检查提示：%d\n", summary->checkFindings);
  std::fprintf(stdout, "数据包：%s\n图片：%s\n", summary->packagePath.c_str(), summary->pictureFolder.c_str());
  const bool spent = summary->end == engine::RunSummary::End::AllowanceSpent;
  if (spent) std::fprintf(stdout, "%s\n", engine::allowanceSpentLine(*summary).c_str());
  if (!summary->reportPath.empty()) std::fprintf(stdout, "报告：%s\n", summary->reportPath.c_str());
  if (summary->failedPictures > 0) {
    std::fprintf(stdout, "重新下载失败的图片：fenlio-cli repair %s\n", summary->packagePath.c_str());
  }
  if (summary->failed > 0 || spent) {
    std::fprintf(stdout,
                 "%s留在 %s 中；重试时请写入新的数据包，例如：\n  fenlio-cli generate --list %s --out %s\n",
                 spent ? "没有复制的宝贝" : "失败的宝贝", o.listPath.c_str(), o.listPath.c_str(),
                 freshPackagePath(o.packagePath).c_str());
  }
  if (const int signal = StopSignals::received(); signal != 0) {
    std::fprintf(stderr, "fenlio-cli: %s came while the package was being written; the run finished as shown\n",
                 signalName(signal).c_str());
  }
  if (parsed->unreadLines > 0) {
    std::fprintf(stdout, "宝贝列表文件 %s 中有一个 %s 字节，它后面的 %zu 行没有读取，其中的宝贝没有复制\n",
                 o.listPath.c_str(), parsed->endMark == '\0' ? "NUL" : "Ctrl-Z", parsed->unreadLines);
  }
  if (!recordProblem.empty()) {
    error("generate: the package " + o.packagePath + " was written, but its " + std::to_string(summary->copied) +
          " items were not recorded as copied in " + record->path());
    return kRuntimeError;
  }
  // Rows never read were not copied either. Rows left for the allowance are
  // a temporary end, unless something else failed as well.
  if (summary->failed > 0 || parsed->unreadLines > 0) return kSomeFailed;
  return spent ? kAllowanceSpent : kOk;
}

int generate(Context& ctx) {
  const auto options = parseOptions(ctx);
  return options ? runGenerate(ctx, *options) : kUsage;
}

const bool registered = registerCommand({
    "generate",
    {},
    "generate --list ITEMS.txt --out PACKAGE.csv [--layout 4|5] [--overwrite] [--fresh] [--options FILE] [--deploy "
    "FILE]",
    "copies every item of the list into a new data package; the list file loses the lines of the copied rows; an "
    "interrupted run into the same package is continued from its journal (--fresh starts over)",
    generate,
});

}  // namespace
}  // namespace fenlio::cli
