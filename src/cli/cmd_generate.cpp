// fenlio-cli generate: the generation run without a window. The list file is
// rewritten at the end to hold exactly the rows that failed, so running the
// command again retries them.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "base/settings.h"
#include "cli/cli.h"
#include "engine/batch_run.h"
#include "itemlist/itemlist.h"
#include "itemlist/listfile.h"
#include "web/credentials.h"

namespace fenlio::cli {
namespace {

// Lock-free, so safe in a handler that may run on any thread.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);
extern "C" void onInterrupt(int) { interrupted.store(true); }

constexpr int kInterrupted = 130;  // the shell's figure for a command ended by Ctrl-C

int generate(Context& ctx) {
  std::vector<std::string> args = ctx.args;
  std::optional<std::string> listPath;
  std::optional<std::string> outPath;
  std::optional<std::string> layoutText;
  if (!takeOption(args, "--list", listPath) || !takeOption(args, "--out", outPath) ||
      !takeOption(args, "--layout", layoutText)) {
    return kUsage;
  }
  if (!args.empty()) {
    error("generate: unexpected argument: " + args.front());
    return kUsage;
  }
  if (!listPath) {
    error("generate: --list ITEMS.txt is required");
    return kUsage;
  }
  if (!outPath) {
    error("generate: --out PACKAGE.csv is required");
    return kUsage;
  }
  int layout = 0;
  if (layoutText) {
    if (*layoutText != "4" && *layoutText != "5") {
      error("generate: --layout must be 4 or 5, not " + *layoutText);
      return kUsage;
    }
    layout = *layoutText == "4" ? 4 : 5;
  }

  std::error_code ec;
  const std::string packagePath = std::filesystem::absolute(*outPath, ec).lexically_normal().string();
  const auto place = engine::packagePlace(ec ? std::string() : packagePath);
  if (!place) {
    error("generate: --out " + *outPath + ": the package file needs a name before its first \".\"");
    return kUsage;
  }
  if (!std::filesystem::is_directory(place->directory, ec)) {
    error("generate: --out " + *outPath + ": the folder " + place->directory + " does not exist");
    return kUsage;
  }

  std::string why;
  const auto parsed = listfile::readListFile(*listPath, &why);
  if (!parsed) {
    error("generate: cannot read the item list " + *listPath + ": " + why);
    return kUsage;
  }

  auto deployment = ctx.deployment();
  if (!deployment) return kUsage;
  Settings settings;
  settings.load(ctx.optionsFile);
  const web::CredentialList credentials = web::LoadCredentialList(*deployment);
  if (credentials.empty()) {
    error("generate: no credential pairs could be loaded from " + deployment->credential_base + " (" +
          deployment->file + ")");
    return kUsage;
  }

  ItemList list;
  list.replaceAll(parsed->rows);
  if (list.rowCount() == 0) {
    std::fprintf(stdout, "%s holds no rows: nothing to copy, no package written\n", listPath->c_str());
    return kOk;
  }

  // The bar outlives the runner: a worker of a stopped run may still report.
  auto bar = std::make_unique<ProgressBar>("生成数据包", list.rowCount());
  engine::BatchRunner runner(list, ctx.log, settings, *deployment, credentials);
  runner.setLayout(layout);
  ctx.bar = bar.get();
  runner.setProgressHandler([&bar](int done, int) { bar->setDone(done); });

  interrupted.store(false);
  auto previousInt = std::signal(SIGINT, onInterrupt);
  auto previousTerm = std::signal(SIGTERM, onInterrupt);
  auto restore = [&] {
    std::signal(SIGINT, previousInt);
    std::signal(SIGTERM, previousTerm);
    ctx.bar = nullptr;
    bar->finish();
  };

  const engine::StartResult started = runner.start(packagePath);
  if (started.kind != engine::StartResult::Kind::Started) {
    restore();
    if (started.kind == engine::StartResult::Kind::Refused) {
      error("generate: " + started.message + " (" +
            (started.message == engine::kBadPackagePathMessage ? "--out " + *outPath : "options " + ctx.optionsFile) +
            ")");
      return kUsage;
    }
    return kOk;
  }
  bar->setTotal(runner.total());

  while (!runner.waitIdle(std::chrono::milliseconds(100))) {
    // Stop: no package file, and the list file stays as it was. A run that
    // is already writing its package cannot be stopped; it finishes.
    if (interrupted && runner.stop()) break;
  }
  const auto summary = runner.lastSummary();
  if (interrupted && !summary) {
    restore();
    std::fprintf(stderr, "fenlio-cli: generate stopped; no package written, %s unchanged\n", listPath->c_str());
    // A worker may still wait for a fetch; do not keep the user waiting for it.
    if (!runner.waitWorkers(std::chrono::seconds(2))) {
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(kInterrupted);
    }
    return kInterrupted;
  }
  restore();
  if (!summary || !summary->packageWritten) {
    error("generate: the package " + packagePath + " could not be written" +
          (summary ? ": " + summary->error : std::string()) + "; " + *listPath + " unchanged");
    return kRuntimeError;
  }

  std::string listError;
  if (!listfile::writeListFile(*listPath, list.rows(), &listError)) {
    error("generate: the package was written, but the item list " + *listPath +
          " could not be rewritten: " + listError);
    return kRuntimeError;
  }
  std::fprintf(stdout, "复制完成！ 下载总数： %d 成功下载： %d 下载失败： %d\n", summary->total, summary->copied,
               summary->failed);
  std::fprintf(stdout, "数据包：%s\n图片：%s\n", summary->packagePath.c_str(), summary->pictureFolder.c_str());
  if (summary->failed > 0) {
    std::fprintf(stdout, "失败的宝贝留在 %s 中，再次运行本命令即可重试。\n", listPath->c_str());
  }
  return summary->failed == 0 ? kOk : kSomeFailed;
}

const bool registered = registerCommand({
    "generate",
    {},
    "generate --list ITEMS.txt --out PACKAGE.csv [--layout 4|5] [--options FILE] [--deploy FILE]",
    "copies every item of the list into a data package; the list file keeps the rows that failed",
    generate,
});

}  // namespace
}  // namespace fenlio::cli
