#pragma once
// The spreadsheet copy of the item list: an Excel workbook (.xlsx) whose first
// worksheet holds "宝贝名称", "宝贝价格", "宝贝地址" in row 1 and the rows from
// row 2 on, every written cell in the text format "@" (so "9.90" stays 9.90
// and long ids never turn into numbers), data cells with shrink-to-fit off.
// A worksheet ends at row 1,048,576: a longer list carries on in "Sheet2",
// "Sheet3", ..., each with the same header row.
//
// The workbook is written here, with libxlsxwriter, row after row (its
// memory does not grow with the list), into a temporary beside the target
// that replaces it through a rename when complete. Excel, WPS or LibreOffice,
// whichever the seller has, opens it; none is needed to make it.
//
//   auto r = spreadsheet::writeWorkbook(list.rows(), spreadsheet::defaultWorkbookPath());
//   if (r.status != spreadsheet::Status::Ok) showMessage(r.title, r.message);
//   openWithDesktop(path);   // in any case, as the menu entry promises
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "itemlist/itemlist.h"

namespace fenlio::spreadsheet {

enum class Status { Ok, Failed };

struct Result {
  Status status = Status::Failed;
  std::string title;    // for a message box; empty when Ok
  std::string message;  // UTF-8, for the message box; empty when Ok
  std::string detail;   // why, in one line, for the log or stderr
  std::string logLines; // operation-log lines (CR LF) about cells that had to change; may be empty
};

// List rows on one worksheet: the format's 1,048,576 rows less the header.
inline constexpr std::size_t kRowsPerSheet = 1048575;

// The most characters (UTF-16 units) a cell holds.
inline constexpr std::size_t kCellCharacters = 32767;

struct Options {
  std::size_t rowsPerSheet = kRowsPerSheet;  // tests make it small
};

// paths::dataDir() + "/temp.xlsx".
std::string defaultWorkbookPath();

// The log line saying that `rows` take more than one sheet, and how many;
// empty when one holds them.
std::string sheetsNote(std::size_t rows, std::size_t rowsPerSheet = kRowsPerSheet);

// A field as a cell holds it: CR LF and lone CRs become line breaks, other
// control characters (but tab) blanks, broken UTF-8 U+FFFD; cut to
// kCellCharacters. `cut` tells whether it was cut.
std::string cellText(std::string_view value, bool* cut = nullptr);

// Makes the workbook at `path` (an existing file there is replaced only
// when the new one is complete).
Result writeWorkbook(const std::vector<ItemRow>& rows, const std::string& path, const Options& options = {});

}  // namespace fenlio::spreadsheet
