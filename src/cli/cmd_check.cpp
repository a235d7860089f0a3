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
  print("数据包：" + path + "（淘宝助理" + std::to_string(check.layout) + ".X，" + std::to_string(check.rows) +
        " 个宝贝）\n检查提示：" + std::to_string(check.findings.size()) + "\n");
  return check.findings.empty() ? kOk : kFindings;
}

const bool registered = registerCommand({
    "check",
    {},
    "check PACKAGE.csv",
    "按淘宝助理导入的限制检查数据包的每一行（标题、描述、价格、库存、运费、图片）",
    runCheck,
});

}  // namespace
}  // namespace fenlio::cli
