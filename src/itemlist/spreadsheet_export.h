#pragma once
// The spreadsheet copy of the item list: an Excel 97-2003 workbook whose first
// worksheet holds "宝贝名称", "宝贝价格", "宝贝地址" in row 1 and the rows from
// row 2 on, every written cell in the text format "@" (so "9.90" stays 9.90
// and long ids never turn into numbers), data cells with shrink-to-fit off.
// A worksheet of this format ends at row 65,536: a longer list carries on in
// "Sheet2", "Sheet3", ..., each with the same header row.
//
// The workbook is made by LibreOffice run headless: we write the sheet as a
// flat OpenDocument spreadsheet and let it convert that to "MS Excel 97". It
// runs as a separate process (argument array, no shell) with a private
// profile in a temporary folder and a time limit, and the result replaces the
// target through a rename. This takes a few seconds: call it off the window
// thread.
//
//   auto r = spreadsheet::writeWorkbook(list.rows(), spreadsheet::defaultWorkbookPath());
//   if (r.status != spreadsheet::Status::Ok) showMessage(r.title, r.message);
//   openWithDesktop(path);   // in any case, as the menu entry promises
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "itemlist/itemlist.h"

namespace fenlio::spreadsheet {

enum class Status { Ok, NoProgram, Failed };

struct Result {
  Status status = Status::Failed;
  std::string title;    // for a message box; empty when Ok
  std::string message;  // UTF-8, for the message box; empty when Ok
  std::string detail;   // why, in one line (program output, error), for the log or stderr
};

struct Options {
  // The converter to run; empty looks for "soffice", then "libreoffice", on `searchPath`.
  std::string program;
  // A PATH-style list of folders; empty means the environment's PATH.
  std::string searchPath;
  std::chrono::seconds timeLimit{180};
};

// paths::dataDir() + "/temp.xls".
std::string defaultWorkbookPath();

// The first of "soffice", "libreoffice" that is an executable file in one of
// the folders of `searchPath` (PATH when empty); empty when there is none.
std::string findProgram(const std::string& searchPath = {});

// List rows on one worksheet: the format's 65,536 rows less the header.
inline constexpr std::size_t kRowsPerSheet = 65535;

// The log line saying that `rows` take more than one sheet, and how many;
// empty when one holds them.
std::string sheetsNote(std::size_t rows);

// The sheets as a flat OpenDocument spreadsheet (UTF-8 XML), handed to
// `sink` in pieces of about a megabyte.
void writeFlatOds(const std::vector<ItemRow>& rows, const std::function<void(std::string_view)>& sink);
// The same in one string.
std::string buildFlatOds(const std::vector<ItemRow>& rows);

// Makes the workbook at `xlsPath` (an existing file there is replaced only
// when the new one is complete).
Result writeWorkbook(const std::vector<ItemRow>& rows, const std::string& xlsPath, const Options& options = {});

}  // namespace fenlio::spreadsheet
