#include "itemlist/spreadsheet_export.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "base/filesys.h"
#include "base/paths.h"
#include "base/text.h"
#include "itemlist/workbook_check.h"
#include "unicode/utf8.h"

namespace fenlio::spreadsheet {
namespace {

// The box says what failed and why in a seller's words; the log line adds
// the library's own words, when there are any.
Result failed(const std::string& path, const std::string& why, const std::string& words = {}) {
  Result r;
  r.status = Status::Failed;
  r.title = "提示";
  r.message = "生成表格文件失败。\n" + path + "\n" + why;
  r.detail = "生成表格文件失败：" + path + "：" + why + (words.empty() ? std::string() : "（" + words + "）");
  return r;
}

struct WorkbookCloser {
  void operator()(lxw_workbook* wb) const {
    if (wb != nullptr) workbook_close(wb);
  }
};

// Where the library puts its scratch files (one per sheet): the system's
// temporary folder, since on Windows its default is the drive's root. It
// opens them with the narrow C calls, so the name is in the system's own
// code page; a folder that code page cannot name leaves the default.
std::string scratchFolder() {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) return {};
  try {
    return folder.string();
  } catch (const std::exception&) {
    return {};
  }
}

// Writes the sheets into `file`; false with the reason in `why` and the
// library's or the check's own words in `words`.
bool writeSheets(const std::vector<ItemRow>& rows, const std::string& file, std::size_t perSheet, std::string& why,
                 std::string& words, std::size_t& cutCells) {
  std::string scratch = scratchFolder();
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  options.tmpdir = scratch.empty() ? nullptr : scratch.data();
  // No ZIP64: older Excel warns about it, and a sheet of 4 GB is no list's.
  options.use_zip64 = LXW_FALSE;
  std::unique_ptr<lxw_workbook, WorkbookCloser> wb(workbook_new_opt(file.c_str(), &options));
  if (!wb) {
    why = "表格库无法新建表格";
    return false;
  }
  // Built-in number format 49 is "@", the text format.
  lxw_format* text = workbook_add_format(wb.get());
  format_set_num_format_index(text, 49);

  const std::size_t sheets = rows.empty() ? 1 : (rows.size() + perSheet - 1) / perSheet;
  lxw_error failure = LXW_NO_ERROR;
  auto put = [&](lxw_worksheet* ws, lxw_row_t r, lxw_col_t c, std::string_view value) {
    bool cut = false;
    const std::string cell = cellText(value, &cut);
    if (cut) ++cutCells;
    const lxw_error e = cell.empty() ? worksheet_write_blank(ws, r, c, text)
                                     : worksheet_write_string(ws, r, c, cell.c_str(), text);
    if (e != LXW_NO_ERROR && failure == LXW_NO_ERROR) failure = e;
  };
  for (std::size_t sheet = 0; sheet < sheets && failure == LXW_NO_ERROR; ++sheet) {
    lxw_worksheet* ws = workbook_add_worksheet(wb.get(), ("Sheet" + std::to_string(sheet + 1)).c_str());
    if (ws == nullptr) {
      why = "无法添加第 " + std::to_string(sheet + 1) + " 个工作表";
      return false;
    }
    put(ws, 0, 0, "宝贝名称");
    put(ws, 0, 1, "宝贝价格");
    put(ws, 0, 2, "宝贝地址");
    const std::size_t begin = sheet * perSheet;
    const std::size_t end = std::min(rows.size(), begin + perSheet);
    for (std::size_t i = begin; i < end && failure == LXW_NO_ERROR; ++i) {
      const auto r = static_cast<lxw_row_t>(i - begin + 1);
      put(ws, r, 0, rows[i].name);
      put(ws, r, 1, rows[i].price);
      put(ws, r, 2, rows[i].address);
    }
  }
  if (failure != LXW_NO_ERROR) {
    why = "无法写入表格内容";
    words = lxw_strerror(failure);
    return false;
  }
  const lxw_error closed = workbook_close(wb.release());
  if (closed != LXW_NO_ERROR) {
    why = "无法写完表格文件";
    words = lxw_strerror(closed);
    return false;
  }
  std::vector<std::size_t> rowsOnSheet;  // the header's row included
  for (std::size_t sheet = 0; sheet < sheets; ++sheet) {
    rowsOnSheet.push_back(1 + std::min(perSheet, rows.size() - std::min(rows.size(), sheet * perSheet)));
  }
  if (std::string damage; !checkWorkbook(file, rowsOnSheet, damage)) {
    why = "写好的文件已损坏，磁盘可能已满";
    words = damage;
    return false;
  }
  return true;
}

}  // namespace

std::string defaultWorkbookPath() { return paths::join(paths::dataDir(), "temp.xlsx"); }

std::string sheetsNote(std::size_t rows, std::size_t rowsPerSheet) {
  if (rowsPerSheet == 0 || rows <= rowsPerSheet) return {};
  const std::string sheets = std::to_string((rows + rowsPerSheet - 1) / rowsPerSheet);
  return "  一个工作表最多 " + std::to_string(rowsPerSheet) + " 个宝贝，表格分为 " + sheets + " 个工作表（Sheet1 到 Sheet" +
         sheets + "）\r\n";
}

std::string cellText(std::string_view value, bool* cut) {
  if (cut != nullptr) *cut = false;
  std::string out;
  out.reserve(value.size());
  std::size_t units = 0;
  for (std::size_t i = 0; i < value.size();) {
    char32_t cp = utf8::decode(value, i);
    if (cp == '\r') {
      if (i < value.size() && value[i] == '\n') ++i;
      cp = '\n';
    }
    // XML cannot carry these, and a spreadsheet shows nothing useful for them.
    if ((cp < 0x20 && cp != '\t' && cp != '\n') || cp == 0xFFFE || cp == 0xFFFF) cp = ' ';
    const std::size_t width = cp > 0xFFFF ? 2 : 1;
    if (units + width > kCellCharacters) {
      if (cut != nullptr) *cut = true;
      break;
    }
    units += width;
    utf8::append(out, cp);
  }
  return out;
}

Result writeWorkbook(const std::vector<ItemRow>& rows, const std::string& path, const Options& options) {
  const std::size_t perSheet = options.rowsPerSheet == 0 ? kRowsPerSheet : options.rowsPerSheet;
  const std::string folder = paths::parentOf(path);
  if (!files::isDirectory(folder)) return failed(path, "文件夹不存在：" + folder);
  std::size_t cutCells = 0;
  std::string error, words;
  const bool written = files::writeAtomicallyBy(
      path,
      [&](const std::string& temporary, std::string* why) {
        return writeSheets(rows, temporary, perSheet, *why, words, cutCells);
      },
      &error);
  if (!written) return failed(path, error, words);
  Result r;
  r.status = Status::Ok;
  if (cutCells > 0) {
    r.logLines = "  " + std::to_string(cutCells) + " 个单元格的文字超过 " + std::to_string(kCellCharacters) +
                 " 个字符，表格中只有前 " + std::to_string(kCellCharacters) + " 个字符：" + path + "\r\n";
  }
  return r;
}

}  // namespace fenlio::spreadsheet
