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
#include "itemlist/itemlist.h"
#include "itemlist/listfile.h"
#include "platform/files.h"
#include "platform/process.h"
#include "run/batch_run.h"
#include "run/finished_journal.h"
#include "run/package_claim.h"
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
  error("generate: --out " + o.outPath + "：数据包文件已经存在；请另选一个文件，或加上 --overwrite 替换它");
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
    error("generate: 多余的参数：" + args.front());
    return std::nullopt;
  }
  if (!listPath) {
    error("generate: 请用 --list ITEMS.txt 给出宝贝列表文件");
    return std::nullopt;
  }
  if (!outPath) {
    error("generate: 请用 --out PACKAGE.csv 给出数据包文件");
    return std::nullopt;
  }
  o.listPath = *listPath;
  o.outPath = *outPath;
  if (layoutText) {
    if (*layoutText != "4" && *layoutText != "5") {
      error("generate: --layout 要是 4 或 5，不是“" + *layoutText + "”");
      return std::nullopt;
    }
    o.layout = *layoutText == "4" ? 4 : 5;
  }

  std::error_code ec;
  o.packagePath = platform::utf8FromPath(fs::absolute(platform::pathFromUtf8(o.outPath), ec).lexically_normal());
  if (ec || !engine::packagePlace(o.packagePath)) {
    error("generate: --out " + o.outPath + "：数据包文件名的第一个“.”前面要有名字");
    return std::nullopt;
  }
  // Writing the package over the list would lose both.
  if (sameFile(o.packagePath, o.listPath)) {
    error("generate: --out " + o.outPath + " 就是宝贝列表文件 " + o.listPath + " 本身");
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
    error("generate: --out " + o.outPath + "：数据包文件已经存在，它的断点记录 " + journal +
          " 也在（上次写好了数据包，但没来得及把复制过的宝贝从列表中去掉）；加上 --overwrite 按断点记录重新写数据包，"
          "或另选一个文件");
    return;
  }
  std::string removeError;
  if (engine::RunJournal::remove(journal, &removeError)) {
    error("generate: 断点记录 " + journal + " 是写成 " + o.packagePath +
          " 的那次运行留下的（其中的宝贝已在数据包中，不在 " + o.listPath + " 中了），已删除");
  } else {
    error("generate: 断点记录 " + journal + " 是写成 " + o.packagePath + " 的那次运行留下的，但无法删除：" +
          removeError);
  }
  refuseExistingPackage(o);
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
  if (!claim.claimed()) error("generate: --out " + o.outPath + "：" + claim.message);
  return claim.lock;
}

// The journal's name for a line that sends the user to it, or words saying
// there is none to continue from.
std::string continueHint(const std::string& journalPath) {
  if (files::exists(journalPath)) return "同一命令可以从断点记录 " + journalPath + " 接着生成";
  return "没有可以接着生成的断点记录";
}

int runGenerate(Context& ctx, const GenerateOptions& o) {
  const std::shared_ptr<engine::PackageLock> lock = lockPackage(o);
  if (!lock) return kUsage;
  // The list's rewrite of an earlier run killed midway left its temporary file.
  ctx.removeStaleTemporariesOf(o.listPath);
  std::string why;
  const auto parsed = listfile::readListFile(o.listPath, &why);
  if (!parsed) {
    error("generate: 无法读取宝贝列表文件 " + o.listPath + "：" + why);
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
  const std::shared_ptr<store::Store> record = ctx.openStore();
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
    error("generate: 没有从 " + deployment->credential_base + " 取得凭据（" + deployment->file + "）：" +
          web::describe(load));
    return kUsage;
  }

  ItemList list;
  list.replaceAll(parsed->rows);
  if (list.rowCount() == 0) {
    print("宝贝列表文件中没有宝贝，没有复制，也没有写数据包：" + o.listPath + "\n");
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
        error("generate: --out " + o.outPath + "：上次未完成的断点记录 " + journalPath + " 不能用来继续：" +
              engine::journalProblemText(started.journal) + "；加上 --fresh 丢弃它、从头生成");
        return kUsage;
      }
      const std::string culprit = started.reason == Reason::PackagePath   ? "--out " + o.outPath
                                  : started.reason == Reason::TooManyRows ? "--list " + o.listPath
                                  : started.reason == Reason::Settings    ? "--options " + ctx.optionsFile
                                                                          : "--deploy " + deployment->file;
      error("generate: " + started.message + "（" + culprit + "）");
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
    error("generate 被 " + signalName(signal) + " 停止；数据包没有写，" + o.listPath + " 没有改动；" +
          continueHint(journalPath));
    // A worker may still wait for a fetch; do not keep the user waiting for it.
    if (!runner.waitWorkers(std::chrono::seconds(2))) {
      record->closeBeforeExit();
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(signalStatus(signal));
    }
    return signalStatus(signal);
  }
  detachBar();
  if (summary && summary->packageAppeared) {
    error("generate: --out " + o.outPath + "：运行期间 " + o.packagePath +
          " 处出现了一个文件，它保持原样，数据包没有写；" + o.listPath + " 没有改动；" + continueHint(journalPath) +
          "（加上 --overwrite 替换那个文件），或另选一个文件");
    return kUsage;
  }
  if (!summary || !summary->packageWritten) {
    error("generate: 数据包 " + o.packagePath + " 没有写成" + (summary ? "：" + summary->error : std::string()) + "；" +
          o.listPath + " 没有改动；" + continueHint(journalPath));
    return kRuntimeError;
  }

  std::string listError;
  if (!listfile::removeRowLines(o.listPath, *parsed, linesOf(listed, summary->copiedKeys), &listError)) {
    error("generate: 数据包 " + o.packagePath + " 已写成，但复制过的宝贝无法从 " + o.listPath + " 中去掉：" +
          listError + "；断点记录 " + journalPath + " 保留：同一命令加上 --overwrite 可以不再下载、重新写出数据包");
    return kRuntimeError;
  }
  if (const std::string folder = platform::utf8FromPath(fs::absolute(platform::pathFromUtf8(o.listPath)).parent_path());
      !files::flushFolder(folder, &listError)) {
    ctx.log.append("  宝贝列表文件所在的文件夹无法写入磁盘：" + folder + "（" + listError + "）\r\n");
  }
  // The run is over: its package stands and its rows left the list.
  if (std::string removeError; !engine::RunJournal::remove(journalPath, &removeError)) {
    error("generate: 断点记录 " + journalPath + " 无法删除：" + removeError + "；再次生成 " + o.packagePath +
          " 之前请先删除它");
  }
  // Items kept out for a banned word did not fail: they are counted apart.
  const std::string banned = summary->banned > 0 ? " 屏蔽：" + std::to_string(summary->banned) : std::string();
  print("复制完成！ 下载总数： " + std::to_string(summary->total) + " 成功下载： " + std::to_string(summary->copied) +
        " 下载失败： " + std::to_string(summary->failed - summary->banned) + banned + " 图片下载失败： " +
        std::to_string(summary->failedPictures) + " 取自断点记录： " + std::to_string(summary->fromJournal) + "\n");
  print("检查提示：" + std::to_string(summary->checkFindings) + "\n");
  print("数据包：" + summary->packagePath + "\n图片：" + summary->pictureFolder + "\n");
  const bool spent = summary->end == engine::RunSummary::End::AllowanceSpent;
  if (spent) print(engine::allowanceSpentLine(*summary) + "\n");
  if (!summary->reportPath.empty()) print("报告：" + summary->reportPath + "\n");
  if (summary->failedPictures > 0) print("重新下载失败的图片：fenlio-cli repair " + summary->packagePath + "\n");
  if (summary->failed > 0 || spent) {
    print(std::string(spent ? "没有复制的宝贝" : "失败的宝贝") + "留在 " + o.listPath +
          " 中；重试时请写入新的数据包，例如：\n  fenlio-cli generate --list " + o.listPath + " --out " +
          freshPackagePath(o.packagePath) + "\n");
  }
  if (const int signal = StopSignals::received(); signal != 0) {
    error("收到 " + signalName(signal) + " 时数据包正在写入，运行已按上面所示完成");
  }
  if (parsed->unreadLines > 0) {
    print("宝贝列表文件 " + o.listPath + " 中有一个 " + (parsed->endMark == '\0' ? "NUL" : "Ctrl-Z") +
          " 字节，它后面的 " + std::to_string(parsed->unreadLines) + " 行没有读取，其中的宝贝没有复制\n");
  }
  if (!recordProblem.empty()) {
    error("generate: 数据包 " + o.packagePath + " 已写成，但其中的 " + std::to_string(summary->copied) +
          " 个宝贝没有记入复制记录 " + record->path());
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
    "generate --list ITEMS.txt --out PACKAGE.csv [--layout 4|5] [--overwrite] [--fresh] [--options 文件] [--deploy "
    "文件]",
    "把列表中的每个宝贝复制到一个新的数据包；复制过的宝贝从宝贝列表文件中去掉；中断过的运行再写同一个数据包时，"
    "从它的断点记录接着生成（--fresh 从头生成）",
    generate,
});

}  // namespace
}  // namespace fenlio::cli
