// fenlio-cli watch: the shops the seller follows, and the run that copies
// what is new in each of them.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "base/filesys.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/timetext.h"
#include "cli/cli.h"
#include "cli/stop_signals.h"
#include "collector/collector.h"
#include "platform/files.h"
#include "platform/process.h"
#include "run/batch_run.h"
#include "run/package_lock.h"
#include "watch/copy_status.h"
#include "watch/shop_watch.h"
#include "web/allowance.h"
#include "web/credentials.h"

namespace fenlio::cli {
namespace {

std::int64_t nowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Zero stands for a shop without a run yet; formatted as a time it would show a date in 1970.
std::string lastRunText(std::int64_t seconds) {
  return seconds == 0 ? "从未运行" : localTimeText(seconds, "%Y-%m-%d %H:%M");
}

// Reduces both spellings of a mode to the Chinese one, which is what the store and shopKey are
// given. A missing option means 店铺, while an empty or unknown value gives nullopt.
std::optional<std::string> watchMode(const std::optional<std::string>& given) {
  if (!given || *given == "店铺" || *given == "shop") return "店铺";
  if (*given == "列表" || *given == "category") return "列表";
  return std::nullopt;
}

int watchAdd(Context& ctx, std::vector<std::string> args) {
  std::optional<std::string> modeArg;
  if (!takeOption(args, "--mode", modeArg)) return kUsage;
  const auto mode = watchMode(modeArg);
  if (!mode) {
    error("watch add: --mode 要是 店铺 或 列表（shop、category），不是“" + *modeArg + "”");
    return kUsage;
  }
  if (args.size() != 1) {
    error(args.empty() ? "watch add: 请给出店铺地址" : "watch add: 只能给出一个地址，多了：" + args[1]);
    return kUsage;
  }
  const auto deployment = ctx.deployment();
  if (!deployment) return kUsage;
  if (const auto refusal = watch::watchRefusal(*mode, args[0], *deployment)) {
    error("watch add: " + args[0] + "：" + *refusal);
    return kUsage;
  }
  const auto record = ctx.openStore();
  if (!record) return kUsage;
  const std::string key = watch::shopKey(*mode, args[0]);
  store::Error why;
  const auto shops = record->watches(&why);
  if (!shops) {
    error("watch add: " + why.message);
    return kUsage;
  }
  // "HTTP://SHOP1…" is the shop already watched as "http://shop1…".
  for (const store::WatchedShop& shop : *shops) {
    if (shop.mode == *mode && watch::sameShopKey(shop.address, key)) {
      print("watch: 已经关注过（" + *mode + "）" + shop.address + "\n");
      return kOk;
    }
  }
  // As collecting it would: a page that shows no listing names no shop.
  if (const auto refusal = collector::listingRefusal(*mode, args[0], *deployment)) {
    error("watch add: " + args[0] + "：" + *refusal);
    return kUsage;
  }
  const auto added = record->addWatch(key, *mode, nowSeconds(), &why);
  if (!added) {
    error("watch add: " + why.message);
    return kUsage;
  }
  print(std::string(*added ? "watch: 已关注（" : "watch: 已经关注过（") + *mode + "）" + key + "\n");
  return kOk;
}

// The refusal while another watch run holds the record, for a second run
// and for a change of the watch list alike.
std::string watchHeldText(const std::string& command, const std::string& recordPath,
                          const engine::PackageLockError& held) {
  std::string holder = " ";
  if (held.holderPid > 0) {
    holder = "（" + (held.holderProgram.empty() ? std::string() : held.holderProgram + "，") + "进程 " +
             std::to_string(held.holderPid) + "）";
  }
  return command + ": 另一个 watch run" + holder + "正在使用复制记录 " + recordPath + "；什么也没有改动，请等它结束";
}

// The seller's command removes the watch, not their files: a package a run
// began for the shop stays with its journal and pictures, and is named.
void printLeftPackages(store::Store& record, const std::string& key) {
  store::Error why;
  const auto begun = record.watchPackages(key, &why);
  if (!begun) {
    error("watch remove: " + why.message);
    return;
  }
  for (const store::WatchPackage& p : *begun) {
    if (!p.recorded) print("  未完成的数据包留在文件夹中（断点记录和图片）：" + p.path + "\n");
  }
}

int watchRemove(Context& ctx, const std::vector<std::string>& args) {
  if (args.size() != 1) {
    error(args.empty() ? "watch remove: 请给出店铺地址" : "watch remove: 只能给出一个地址，多了：" + args[1]);
    return kUsage;
  }
  const auto record = ctx.openStore();
  if (!record) return kUsage;
  // A run reads the watch list as it goes: not changed under it.
  engine::PackageLockError held;
  const auto lock = engine::PackageLock::acquire(record->path() + ".watch", &held);
  if (!lock) {
    error(held.code == engine::PackageLockError::Code::Held
              ? watchHeldText("watch remove", record->path(), held)
              : "watch remove: " + watch::watchLockPathFor(record->path()) + "：" +
                    (held.systemError != 0 ? files::describeErrno(held.systemError) : held.message));
    return kUsage;
  }
  store::Error why;
  const auto shops = record->watches(&why);
  if (!shops) {
    error("watch remove: " + why.message);
    return kUsage;
  }
  // As listed, or as it was given to add; scheme and host in any case.
  for (const std::string& given : {args[0], watch::shopKey("店铺", args[0]), watch::shopKey("列表", args[0])}) {
    if (given.empty()) continue;
    for (const store::WatchedShop& shop : *shops) {
      if (shop.address != given && !watch::sameShopKey(shop.address, given)) continue;
      const auto removed = record->removeWatch(shop.address, &why);
      if (!removed) {
        error("watch remove: " + why.message);
        return kUsage;
      }
      print("watch: 已取消关注 " + shop.address + "\n");
      printLeftPackages(*record, shop.address);
      return kOk;
    }
  }
  error("watch remove: 没有关注 " + args[0] + "（见 fenlio-cli watch list）");
  return kUsage;
}

int watchList(Context& ctx, const std::vector<std::string>& args) {
  if (!args.empty()) {
    error("watch list: 多余的参数：" + args.front());
    return kUsage;
  }
  const auto record = ctx.openStore(false);
  if (!record) return kUsage;
  store::Error why;
  const auto shops = record->watches(&why);
  if (!shops) {
    error("watch list: " + why.message);
    return kUsage;
  }
  for (const store::WatchedShop& shop : *shops) {
    print(shop.address + "  " + shop.mode + "  上次运行：" + lastRunText(shop.lastRun) + "  已复制：" +
          std::to_string(shop.copied) + "\n");
  }
  return kOk;
}

// One line a shop on standard output, then the items given up in it.
void printOutcome(const watch::ShopOutcome& o) {
  std::string line = o.address + "  ";
  if (!o.read) {
    line += o.stopped ? "已停止" : "失败：" + o.problem;
  } else {
    line += watch::countsLine({o.fresh, o.copiedBefore, o.priceChanged}) + "  已下架：" + std::to_string(o.delisted);
    if (o.toCopy == 0) {
      line += "  没有新宝贝" + watch::leftOutText(o);
    } else {
      // What an earlier run wrote and this one recorded is not among `toCopy`: said apart below.
      line += "  复制：" + std::to_string(o.copied) + "/" + std::to_string(o.toCopy);
      if (o.banned > 0) line += "  屏蔽：" + std::to_string(o.banned);
      line += watch::leftOutText(o);
    }
    if (o.leftForAllowance > 0) line += "  留到下次（接口调用额度）：" + std::to_string(o.leftForAllowance);
    if (o.settled > 0) line += "  补记上次写成的：" + std::to_string(o.settled);
    if (!o.packages.empty()) {
      line += "  数据包：";
      for (std::size_t i = 0; i < o.packages.size(); ++i) line += (i == 0 ? "" : " ") + o.packages[i];
    }
    std::string reports;
    for (const std::string& report : o.reports) {
      if (!report.empty()) reports += (reports.empty() ? "" : " ") + report;
    }
    if (!reports.empty()) line += "  报告：" + reports;
    if (o.stopped) line += "  已停止";
    if (!o.problem.empty()) line += "  失败：" + o.problem;
  }
  print(line + "\n");
  for (const std::string& gaveUp : o.gaveUpOn) print("  " + gaveUp + "\n");
}

// The stop's line, then what became of each package of the run: one a
// line, the path at its end.
void printStopped(int signal, const std::vector<watch::ShopOutcome>& outcomes) {
  std::string lines;
  for (const watch::ShopOutcome& o : outcomes) {
    for (const std::string& p : o.packages) lines += "  已写成，已记入复制记录：" + p + "\n";
    for (const std::string& p : o.unrecorded) {
      lines += "  已写成，还没有记入复制记录（下次 watch run 会从它的断点记录补记为已复制）：" + p + "\n";
    }
    for (const std::string& p : o.unwritten) {
      lines += "  没有写，也没有记入复制记录（下次 watch run 接着复制，断点记录中已完成的宝贝不再下载）：" + p + "\n";
    }
  }
  error("watch run 被 " + signalName(signal) + " 停止" +
        (lines.empty() ? "；没有开始生成数据包" : "；这次运行的数据包："));
  if (!lines.empty()) platform::writeStandard(2, lines);
}

int watchRun(Context& ctx, std::vector<std::string> args) {
  std::optional<std::string> outDir;
  if (!takeOption(args, "--out-dir", outDir)) return kUsage;
  watch::WatchRunOptions options;
  options.includeChanged = takeFlag(args, "--include-changed");
  options.retryFailed = takeFlag(args, "--retry-failed");
  if (!args.empty()) {
    error("watch run: 多余的参数：" + args.front());
    return kUsage;
  }
  if (!outDir || outDir->empty()) {
    error("watch run: 请用 --out-dir 文件夹 给出保存数据包的文件夹");
    return kUsage;
  }
  // Before any request: a record that cannot take the items stops the run now.
  const auto record = ctx.openStore();
  if (!record) return kUsage;
  // A record whose allowance cannot be read is refused, rather than run past
  // the bans other programs met.
  if (store::Error unusable; !record->allowance(web::beijingDay(std::time(nullptr)), std::time(nullptr), &unusable)) {
    error("watch run: " + unusable.message);
    return kUsage;
  }
  std::error_code ec;
  const std::filesystem::path outPath = platform::pathFromUtf8(*outDir);
  std::filesystem::create_directories(outPath, ec);
  if (!std::filesystem::is_directory(outPath, ec)) {
    error("watch run: --out-dir " + *outDir + "：无法创建这个文件夹");
    return kUsage;
  }
  if (int err = 0; !platform::folderWritable(*outDir, &err)) {
    error("watch run: --out-dir " + *outDir + "：保存数据包的文件夹无法写入（" + files::describeErrno(err) + "）");
    return kUsage;
  }
  options.outDir = platform::utf8FromPath(std::filesystem::absolute(outPath, ec).lexically_normal());
  const auto deployment = ctx.deployment();
  if (!deployment) return kUsage;
  Settings settings;
  if (!ctx.loadSettings(settings, ctx.optionsFile)) return kUsage;
  store::Error why;
  const auto shops = record->watches(&why);
  if (!shops) {
    error("watch run: " + why.message);
    return kUsage;
  }
  if (shops->empty()) {
    print("watch: 没有关注的店铺（用 fenlio-cli watch add 地址 关注一个）\n");
    return kOk;
  }
  const web::CredentialLoad load = web::loadCredentials(*deployment);
  if (load.pairs.empty()) {
    error("watch run: 没有从 " + deployment->credential_base + " 取得凭据（" + deployment->file + "）：" +
          web::describe(load));
    return kUsage;
  }
  StopSignals signals;
  options.stopWhen = [] { return StopSignals::received() != 0; };
  watch::ShopWatch shopWatch(*record, ctx.log, settings, *deployment, load.pairs);
  engine::PackageLockError held;
  const auto outcomes = shopWatch.run(options, &why, &held);
  if (!outcomes) {
    if (held.code == engine::PackageLockError::Code::Held) {
      error(watchHeldText("watch run", record->path(), held));
    } else {
      error("watch run: " + why.message);
    }
    return kUsage;
  }
  bool allDone = true;
  engine::RunSummary spent;
  for (const watch::ShopOutcome& o : *outcomes) {
    allDone = allDone && o.complete();
    spent.leftForAllowance += o.leftForAllowance;
    printOutcome(o);
  }
  spent.allowanceFreeAt = shopWatch.allowanceFreeAt();
  if (spent.allowanceFreeAt != 0) print(engine::allowanceSpentLine(spent) + "\n");
  if (const int signal = StopSignals::received(); signal != 0) {
    printStopped(signal, *outcomes);
    // A worker may still wait for a fetch; do not keep the user waiting for it.
    if (!shopWatch.waitWorkers(std::chrono::seconds(2))) {
      record->closeBeforeExit();
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(signalStatus(signal));
    }
    return signalStatus(signal);
  }
  // New items left for the allowance are a temporary end, unless something
  // else failed as well.
  if (!allDone) return kSomeFailed;
  return spent.allowanceFreeAt != 0 ? kAllowanceSpent : kOk;
}

int runWatch(Context& ctx) {
  std::vector<std::string> args = ctx.args;
  if (args.empty()) {
    error("watch: 请给出 add、remove、list 或 run");
    return kUsage;
  }
  const std::string sub = args.front();
  args.erase(args.begin());
  // The record's refusals name the subcommand, as its own lines do.
  if (sub == "add" || sub == "remove" || sub == "list" || sub == "run") ctx.command = "watch " + sub;
  if (sub == "add") return watchAdd(ctx, args);
  if (sub == "remove") return watchRemove(ctx, args);
  if (sub == "list") return watchList(ctx, args);
  if (sub == "run") return watchRun(ctx, args);
  error("watch: 不认识的子命令：" + sub + "（add、remove、list、run）");
  return kUsage;
}

const bool registered = registerCommand({
    "watch",
    {},
    "watch add 地址 [--mode 店铺|列表] | watch remove 地址 | watch list | watch run --out-dir 文件夹 "
    "[--include-changed] [--retry-failed]",
    "关注的店铺；watch run 把每个店铺的新宝贝复制到“文件夹/<店铺>-<年月日-时分>.csv”",
    runWatch,
});

}  // namespace
}  // namespace fenlio::cli
