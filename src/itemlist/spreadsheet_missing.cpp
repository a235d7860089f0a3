// The spreadsheet copy in a build without libxlsxwriter (the Windows build
// until its copy of the library is built): the window says so instead of
// writing a workbook.
#include "base/paths.h"
#include "itemlist/spreadsheet_export.h"

namespace fenlio::spreadsheet {

std::string defaultWorkbookPath() { return paths::join(paths::dataDir(), "temp.xlsx"); }

// No workbook is made, so none is split into sheets.
std::string sheetsNote(std::size_t, std::size_t) { return {}; }

Result writeWorkbook(const std::vector<ItemRow>&, const std::string& path, const Options&) {
  Result r;
  r.status = Status::Failed;
  r.title = "提示";
  r.message = "这个版本还不能生成电子表格，请用“导出列表”保存宝贝列表。";
  r.detail = "没有生成 " + path + "：这个版本没有电子表格功能";
  return r;
}

}  // namespace fenlio::spreadsheet
