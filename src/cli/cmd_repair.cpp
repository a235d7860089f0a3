// fenlio-cli repair: a written package's failed pictures fetched again.
#include <cstdio>
#include <filesystem>

#include "cli/cli.h"
#include "platform/files.h"
#include "repair/repair.h"

namespace fenlio::cli {
namespace {

namespace fs = std::filesystem;

int runRepair(Context& ctx) {
  std::vector<std::string> args = ctx.args;
  if (args.size() != 1) {
    error(args.empty() ? "repair: 请给出数据包 PACKAGE.csv" : "repair: 多余的参数：" + args[1]);
    return kUsage;
  }
  std::error_code ec;
  // The path is made absolute from the current folder, then "." and ".." are resolved as text,
  // without following links: "./a/../p.csv" run in /data becomes /data/p.csv.
  const std::string path = platform::utf8FromPath(fs::absolute(platform::pathFromUtf8(args[0]), ec).lexically_normal());
  const auto record = ctx.openStore();
  if (!record) return kUsage;
  const repair::RepairOutcome outcome = repair::repairPictures(*record, path, ctx.log);
  // A refusal has no summary to print; its reason goes to standard error and the command ends with
  // kUsage.
  if (outcome.kind == repair::RepairOutcome::Kind::Refused) {
    error("repair: " + outcome.refusal);
    return kUsage;
  }
  print(repair::repairSummary(outcome) + "\n");
  if (!outcome.reportPath.empty()) print("报告：" + outcome.reportPath + "\n");
  // The exit code follows what is still missing: one picture that failed again is enough for
  // kSomeFailed.
  return outcome.stillFailed == 0 ? kOk : kSomeFailed;
}

const bool registered = registerCommand({
    "repair",
    {},
    "repair PACKAGE.csv",
    "重新下载数据包写成时下载失败的图片，存到数据包所写的文件中；不调用网关",
    runRepair,
});

}  // namespace
}  // namespace fenlio::cli
