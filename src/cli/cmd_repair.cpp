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
  const std::string path = platform::utf8FromPath(fs::absolute(platform::pathFromUtf8(args[0]), ec).lexically_normal());
  const auto record = ctx.openStore();
  if (!record) return kUsage;
  const repair::RepairOutcome outcome = repair::repairPictures(*record, path, ctx.log);
  if (outcome.kind == repair::RepairOutcome::Kind::Refused) {
    error("repair: " + outcome.refusal);
    return kUsage;
  }
  std::fprintf(stdout, "%s\n", repair::repairSummary(outcome).c_str());
  if (!outcome.reportPath.empty()) std::fprintf(stdout, "报告：%s\n", outcome.reportPath.c_str());
  return outcome.stillFailed == 0 ? kOk : kSomeFailed;
}

const bool registered = registerCommand({
    "repair",
    {},
    "repair PACKAGE.csv",
    "fetches the pictures that failed when the package was written again, into the files it names; no gateway call",
    runRepair,
});

}  // namespace
}  // namespace fenlio::cli
