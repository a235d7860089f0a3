// fenlio-cli check: the check a run makes before it writes its package, on
// a package that stands.
#include <cstdio>
#include <filesystem>

#include "cli/cli.h"
#include "platform/files.h"
#include "repair/package_file.h"

namespace fenlio::cli {
namespace {

namespace fs = std::filesystem;

int runCheck(Context& ctx) {
  std::vector<std::string> args = ctx.args;
  if (args.size() != 1) {
    error(args.empty() ? "check: 请给出要检查的数据包 PACKAGE.csv" : "check: 多余的参数：" + args[1]);
    return kUsage;
  }
  std::error_code ec;
  const std::string path = platform::utf8FromPath(fs::absolute(platform::pathFromUtf8(args[0]), ec).lexically_normal());
  // A pipe or device would be waited on, a folder cannot be read as one.
  if (!fs::is_regular_file(platform::pathFromUtf8(path), ec)) {
    error("check: " + args[0] + ": 不是数据包（不是普通文件）");
    return kUsage;
  }
  const repair::FileCheck check =
      repair::checkPackageFile(path, [&](const report::Finding& f) { ctx.log.append(report::findingLine(f)); });
  if (!check.package) {
    error("check: " + args[0] + ": " + check.error);
    return kUsage;
  }
  std::fprintf(stdout, "数据包：%s（淘宝助理%d.X，%d 个宝贝）\n检查提示：%zu\n", path.c_str(), check.layout, check.rows,
               check.findings.size());
  return check.findings.empty() ? kOk : kFindings;
}

const bool registered = registerCommand({
    "check",
    {},
    "check PACKAGE.csv",
    "checks every row of a package against the limits of the import (title, description, prices, stock, postage, "
    "pictures)",
    runCheck,
});

}  // namespace
}  // namespace fenlio::cli
