// fenlio-cli export-xls: the spreadsheet copy of a list file, for machines
// without a desktop.
#include <cstdio>

#include "cli/cli.h"
#include "itemlist/listfile.h"
#include "itemlist/spreadsheet_export.h"

namespace fenlio::cli {
namespace {

int exportXls(Context& ctx) {
  std::optional<std::string> out;
  if (!takeOption(ctx.args, "--out", out)) return kUsage;
  for (const auto& a : ctx.args) {
    if (a.size() > 1 && a[0] == '-') {
      error("export-xls: 不认识的选项：" + a);
      return kUsage;
    }
  }
  if (ctx.args.size() != 1) {
    error("export-xls: 请给出一个宝贝列表文件（用法：fenlio-cli export-xls ITEMS.txt [--out 文件.xlsx]）");
    return kUsage;
  }
  if (out && out->empty()) {
    error("export-xls: --out 后面要有文件名");
    return kUsage;
  }
  const std::string listPath = ctx.args.front();
  const std::string target = out.value_or(spreadsheet::defaultWorkbookPath());

  std::string why;
  auto parsed = listfile::readListFile(listPath, &why);
  if (!parsed) {
    error("export-xls: 无法读取宝贝列表文件 " + listPath + "：" + why);
    return kUsage;
  }
  if (parsed->looksLikeUtf8) {
    ctx.log.append("  宝贝列表文件看起来是UTF-8编码，已按GBK编码读取，文字可能是乱码：" + listPath + "\r\n");
  }
  std::string counts = "  宝贝列表：" + std::to_string(parsed->rows.size()) + " 个宝贝";
  if (parsed->skippedLines > 0) counts += "，跳过 " + std::to_string(parsed->skippedLines) + " 行";
  ctx.log.append(counts + "\r\n");
  if (const std::string note = spreadsheet::sheetsNote(parsed->rows.size()); !note.empty()) ctx.log.append(note);

  const auto result = spreadsheet::writeWorkbook(parsed->rows, target);
  if (result.status != spreadsheet::Status::Ok) {
    error("export-xls: " + result.detail);
    return kUsage;
  }
  if (!result.logLines.empty()) ctx.log.append(result.logLines);
  print(target + "\n");
  return kOk;
}

}  // namespace

static const bool registered = registerCommand({
    "export-xls",
    {},
    "export-xls ITEMS.txt [--out 文件.xlsx]",
    "把宝贝列表写成 Excel 工作簿（.xlsx；名称、价格、地址都是文本；不给 --out 时写到数据文件夹中的 temp.xlsx）",
    exportXls,
});

}  // namespace fenlio::cli
