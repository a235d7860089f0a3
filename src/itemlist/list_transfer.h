#pragma once
// What the buttons "导入列表" and "导出列表" do, without any window: the front
// end shows the file dialog, calls one of these and shows `title`/`message`
// in a message box with a single OK button.
//
//   Import: auto r = listfile::importIntoList(path, list, &log);
//           showMessage(r.title, r.message);
//   Export: if (list.rowCount() == 0) return;        // no dialog either
//           auto r = listfile::exportListFile(path, list.rows());
//           showMessage(r.title, r.message);
#include <cstddef>
#include <string>
#include <vector>

#include "base/runlog.h"
#include "itemlist/itemlist.h"

namespace fenlio::listfile {

struct ImportResult {
  // The file was read; `rows` are what the list is to hold. When false the
  // list must stay as it was.
  bool ok = false;
  std::vector<ItemRow> rows;
  std::size_t skippedLines = 0;  // lines with text that were not four fields
  bool looksLikeUtf8 = false;    // read as GBK all the same; see logLine
  std::string title;             // "温馨提示：" on success, "提示" on failure
  std::string message;           // "已经成功导入宝贝列表！" (+ the skipped lines), or why not
  std::string logLine;           // for the operation log, ends with CR LF; empty when none
};

// Reads the file; changes nothing.
ImportResult importListFile(const std::string& path);

// importListFile, then, only when it read the file, replaces the list's rows
// (which refreshes the count label); logLine goes to `log` when given.
ImportResult importIntoList(const std::string& path, ItemList& list, RunLog* log = nullptr);

struct ExportResult {
  bool ok = false;  // the file now holds the rows
  std::size_t rowCount = 0;
  std::size_t changedFields = 0;   // written with a blank in place of "||", a line break, ...
  std::size_t lostCharacters = 0;  // characters GBK cannot hold, written as "?"
  std::string title;               // "信息：" on success, "提示" on failure
  std::string message;             // "宝贝列表已经成功导出！" (+ what was changed), or why not
  std::string logLines;            // for the operation log (leftovers removed), each ending CR LF
};

// Writes the rows to the file (through a temporary file and a rename).
ExportResult exportListFile(const std::string& path, const std::vector<ItemRow>& rows);

}  // namespace fenlio::listfile
