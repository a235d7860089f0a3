// fenlio-cli preview: what the price and word rules make of a list's rows,
// before anything is fetched.
#include <cstdio>

#include "cli/cli.h"
#include "itemlist/listfile.h"
#include "rules/preview.h"

namespace fenlio::cli {
namespace {

// Unlike its neighbours this takes --list out of ctx.args itself, so afterwards ctx.args holds
// only what was not understood.
int runPreview(Context& ctx) {
  std::optional<std::string> listPath;
  if (!takeOption(ctx.args, "--list", listPath)) return kUsage;
  if (!ctx.args.empty()) {
    error("preview: 多余的参数：" + ctx.args.front() + "（用法：fenlio-cli preview --list ITEMS.txt）");
    return kUsage;
  }
  if (!listPath || listPath->empty()) {
    error("preview: 请用 --list ITEMS.txt 给出宝贝列表文件");
    return kUsage;
  }
  std::string why;
  const auto parsed = listfile::readListFile(*listPath, &why);
  if (!parsed) {
    error("preview: 无法读取宝贝列表文件 " + *listPath + "：" + why);
    return kUsage;
  }
  Settings settings;
  if (!ctx.loadSettings(settings, ctx.optionsFile)) return kUsage;
  const SettingsPage page = settings.page();
  // No check of the parse is needed here: loadSettings has parsed the same rules and refused the
  // file if one had a problem.
  const rules::ParsedRules rules = rules::parseRules(page.rules);

  std::string out;
  // Each item gives four columns split by tabs. A banned one keeps that shape, with "-" for the
  // new price and the banned word in place of the new name. The rows are gathered first and
  // printed in one go.
  for (const rules::PreviewRow& row : rules::previewRows(parsed->rows, page, rules.rules)) {
    out += row.id + "\t" + row.price + "\t";
    out += row.banned.empty() ? row.newPrice + "\t" + row.newName : "-\t屏蔽：" + row.banned;
    out += "\n";
    // The reason a price was kept goes to the log, which main sends to standard error, so standard
    // output holds rows only.
    if (!row.kept.empty()) {
      ctx.log.append("  宝贝 " + row.id + " 的价格没有按规则计算：" + row.kept + "，保留原价 " + row.price + "\r\n");
    }
  }
  if (!print(out) || std::fflush(stdout) != 0) {
    error("preview: 无法写到标准输出");
    return kRuntimeError;
  }
  return kOk;
}

const bool registered = registerCommand({
    "preview",
    {},
    "preview --list ITEMS.txt",
    "按价格和文字规则计算列表中的宝贝，每个宝贝一行：ID、价格、新价格、新名称（不发出请求）",
    runPreview,
});

}  // namespace
}  // namespace fenlio::cli
