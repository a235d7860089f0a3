#include "itemlist/spreadsheet_export.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/filesys.h"
#include "base/paths.h"
#include "support/seller_text.h"
#include "support/tempdir.h"
#include "support/xlsx_reader.h"

namespace fenlio {
namespace {

using testing::TempDir;
using testing::XlsxSheet;

ItemRow row(std::string name, std::string price, std::string address, std::string id) {
  ItemRow r;
  r.name = std::move(name);
  r.price = std::move(price);
  r.address = std::move(address);
  r.id = std::move(id);
  return r;
}

std::vector<XlsxSheet> readBack(const std::string& path) {
  std::string error;
  auto sheets = testing::readWorkbook(path, error);
  EXPECT_FALSE(sheets.empty()) << path << ": " << error;
  return sheets;
}

// The temporaries a write may leave beside its target (<name>.tmp<pid>_<n>).
std::vector<std::string> leftovers(const std::string& folder) {
  std::vector<std::string> out;
  for (const std::string& name : testing::namesIn(folder)) {
    if (name.find(".tmp") != std::string::npos) out.push_back(name);
  }
  return out;
}

// ---- what the sheet holds ----

TEST(SpreadsheetExport, CellsReadBackAsTextWithoutAnIdColumn) {
  TempDir dir;
  const std::vector<ItemRow> rows = {
      row("宝贝 A  &  <b>", "9.90", "http://item/1?id=1&x=2", "12345678901234567890"),
      row("  lead  ", "", "00012345678901234567", "99999"),
      row("新款连衣裙 夏季", "120.00", "https://item.taobao.com/item.htm?id=520000000001", "520000000001")};
  const std::string target = dir.file("temp.xlsx");
  const auto result = spreadsheet::writeWorkbook(rows, target);
  ASSERT_EQ(result.status, spreadsheet::Status::Ok) << result.detail;
  EXPECT_TRUE(result.logLines.empty());

  const auto sheets = readBack(target);
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].name, "Sheet1");
  const std::vector<std::vector<std::string>> expected = {
      {"宝贝名称", "宝贝价格", "宝贝地址"},
      {"宝贝 A  &  <b>", "9.90", "http://item/1?id=1&x=2"},
      {"  lead  ", "", "00012345678901234567"},
      {"新款连衣裙 夏季", "120.00", "https://item.taobao.com/item.htm?id=520000000001"}};
  const auto& got = sheets[0].rows;
  // Nothing below the last list row, and no column D (the id).
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t r = 0; r < expected.size(); ++r) {
    ASSERT_EQ(got[r].size(), 3u) << "row " << r + 1;
    for (std::size_t c = 0; c < 3; ++c) {
      SCOPED_TRACE("cell " + std::string(1, static_cast<char>('A' + c)) + std::to_string(r + 1));
      const auto& cell = got[r][c];
      EXPECT_EQ(cell.text, expected[r][c]);
      // A string, never a number, and every cell (the empty one too) in the text format.
      if (!expected[r][c].empty()) {
        EXPECT_TRUE(cell.type == "inlineStr" || cell.type == "s") << cell.type;
      }
      EXPECT_EQ(cell.numberFormat, 49);
      EXPECT_FALSE(cell.shrinkToFit);
    }
  }
  EXPECT_EQ(sheets[0].xml.find("99999"), std::string::npos);
  EXPECT_EQ(sheets[0].xml.find("12345678901234567890"), std::string::npos);
}

// A workbook is a zip with a sheet per worksheet; the split is the same at
// any limit, so a small one stands for the format's 1,048,575 rows.
TEST(SpreadsheetExport, RowsPastOneSheetGoOnInTheNextWithTheHeader) {
  ASSERT_EQ(spreadsheet::kRowsPerSheet, 1048575u);
  struct Case {
    std::size_t rows;
    std::vector<std::size_t> perSheet;  // list rows on each sheet
  };
  const Case cases[] = {{0, {0}}, {3, {3}}, {4, {3, 1}}, {8, {3, 3, 2}}};
  spreadsheet::Options options;
  options.rowsPerSheet = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    TempDir dir;
    std::vector<ItemRow> rows;
    for (std::size_t i = 0; i < c.rows; ++i) rows.push_back(row("n" + std::to_string(i), "1.50", "a", "1"));
    const auto r = spreadsheet::writeWorkbook(rows, dir.file("temp.xlsx"), options);
    ASSERT_EQ(r.status, spreadsheet::Status::Ok) << r.detail;
    const auto sheets = readBack(dir.file("temp.xlsx"));
    ASSERT_EQ(sheets.size(), c.perSheet.size());
    std::size_t next = 0;
    for (std::size_t s = 0; s < sheets.size(); ++s) {
      EXPECT_EQ(sheets[s].name, "Sheet" + std::to_string(s + 1));
      ASSERT_EQ(sheets[s].rows.size(), c.perSheet[s] + 1) << "sheet " << s + 1;
      ASSERT_EQ(sheets[s].rows[0].size(), 3u);
      EXPECT_EQ(sheets[s].rows[0][0].text, "宝贝名称");
      EXPECT_EQ(sheets[s].rows[0][2].text, "宝贝地址");
      for (std::size_t i = 1; i < sheets[s].rows.size(); ++i, ++next) {
        ASSERT_FALSE(sheets[s].rows[i].empty());
        EXPECT_EQ(sheets[s].rows[i][0].text, "n" + std::to_string(next)) << "sheet " << s + 1 << " row " << i + 1;
        EXPECT_EQ(sheets[s].rows[i][1].text, "1.50");
      }
    }
    EXPECT_EQ(next, c.rows);
    EXPECT_EQ(spreadsheet::sheetsNote(c.rows, 3).empty(), c.perSheet.size() == 1);
  }
  EXPECT_EQ(spreadsheet::sheetsNote(8, 3), "  一个工作表最多 3 个宝贝，表格分为 3 个工作表（Sheet1 到 Sheet3）\r\n");
  EXPECT_EQ(spreadsheet::sheetsNote(spreadsheet::kRowsPerSheet), "");
}

// What a field becomes in its cell: the XML of a sheet cannot carry control
// characters or broken UTF-8, and a cell holds 32,767 characters.
TEST(SpreadsheetExport, FieldsBecomeCellTexts) {
  const std::string full(spreadsheet::kCellCharacters, 'x');
  struct Case {
    const char* what;
    std::string field;
    std::string cell;
    bool cut;
  };
  const Case cases[] = {
      {"plain Chinese", "连衣裙", "连衣裙", false},
      {"CR LF and a lone CR are line breaks", "a\r\nb\rc\nd", "a\nb\nc\nd", false},
      {"tab stays, other control characters are blanks", std::string("a\tb\x01" "c\x1f" "d\x7f", 8),
       std::string("a\tb c d\x7f"), false},
      {"broken UTF-8", "a\xE5\xAE" "b\xFF", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD", false},
      {"exactly full", full, full, false},
      {"one too many", full + "y", full, true},
      // U+1F600 takes two of a cell's UTF-16 characters: it does not fit in the last one.
      {"a wide character at the end", full.substr(1) + "\xF0\x9F\x98\x80", full.substr(1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool cut = false;
    EXPECT_EQ(spreadsheet::cellText(c.field, &cut), c.cell);
    EXPECT_EQ(cut, c.cut);
  }
}

TEST(SpreadsheetExport, OddFieldsAreWrittenAsTheirCellTextsAndACutIsLogged) {
  TempDir dir;
  const std::string longName(spreadsheet::kCellCharacters + 5, 'n');
  const std::vector<ItemRow> rows = {row(std::string("a\0b", 3), "1\r\n2", "x\x02y", "1"), row(longName, "", "", "2"), row("", "", "", "3")};
  const auto r = spreadsheet::writeWorkbook(rows, dir.file("odd.xlsx"));
  ASSERT_EQ(r.status, spreadsheet::Status::Ok) << r.detail;
  EXPECT_NE(r.logLines.find("1 个单元格的文字超过 32767 个字符"), std::string::npos) << r.logLines;
  const auto sheets = readBack(dir.file("odd.xlsx"));
  ASSERT_EQ(sheets.size(), 1u);
  // The row of empty fields is there too, its cells blank in the text format.
  ASSERT_EQ(sheets[0].rows.size(), 4u);
  ASSERT_EQ(sheets[0].rows[3].size(), 3u);
  EXPECT_EQ(sheets[0].rows[3][2].text, "");
  EXPECT_EQ(sheets[0].rows[3][2].numberFormat, 49);
  ASSERT_EQ(sheets[0].rows[1].size(), 3u);
  EXPECT_EQ(sheets[0].rows[1][0].text, "a b");
  EXPECT_EQ(sheets[0].rows[1][1].text, "1\n2");
  EXPECT_EQ(sheets[0].rows[1][2].text, "x y");
  ASSERT_FALSE(sheets[0].rows[2].empty());
  EXPECT_EQ(sheets[0].rows[2][0].text, longName.substr(0, spreadsheet::kCellCharacters));
}

// ---- a workbook that cannot be written ----

TEST(SpreadsheetExport, AWorkbookThatCannotBeWrittenIsToldAndTheOldOneStays) {
  TempDir dir;
  const std::vector<ItemRow> one = {row("旧", "1", "a", "1")};

  const std::string kept = dir.file("kept.xlsx");
  ASSERT_EQ(spreadsheet::writeWorkbook(one, kept).status, spreadsheet::Status::Ok);
  const std::string before = testing::readFile(kept);
  ASSERT_TRUE(files::makeDirectories(dir.file("folder.xlsx/inside")));
  testing::writeFile(dir.file("plain"), "x");

  struct Case {
    const char* what;
    std::string target;
    const char* because;  // in the message and the log line
  };
  // A disk that fills up: spreadsheet_export_posix_test.cpp; a workbook
  // another program holds open: spreadsheet_export_win_test.cpp.
  const Case cases[] = {
      {"no folder", dir.file("missing/temp.xlsx"), "文件夹不存在"},
      {"under a file", dir.file("plain/temp.xlsx"), "文件夹不存在"},
      {"a folder in its place", dir.file("folder.xlsx"), "无法替换原文件"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const spreadsheet::Result r = spreadsheet::writeWorkbook(one, c.target);
    EXPECT_EQ(r.status, spreadsheet::Status::Failed);
    EXPECT_EQ(r.title, "提示");
    EXPECT_EQ(r.message.rfind("生成表格文件失败。\n", 0), 0u) << r.message;
    EXPECT_NE(r.message.find(c.target), std::string::npos) << r.message;
    EXPECT_NE(r.message.find(c.because), std::string::npos) << r.message;
    EXPECT_NE(r.detail.find(c.because), std::string::npos) << r.detail;
    // The box is the seller's: the library's words go to the log alone.
    EXPECT_EQ(testing::englishWordIn(r.message, {c.target, paths::parentOf(c.target)}), "") << r.message;
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
  }
  // The workbook already there is the one it was, whole.
  EXPECT_EQ(testing::readFile(kept), before);
  EXPECT_TRUE(files::isDirectory(dir.file("folder.xlsx/inside")));
}

TEST(SpreadsheetExport, ANewWorkbookReplacesTheOldInAFolderNamedInChineseWithBlanks) {
  TempDir dir;
  // A folder whose name holds Chinese characters and blanks, as a seller's may
  // (on Windows the library must open it by its wide name).
  ASSERT_TRUE(files::makeDirectories(dir.file("宝贝 表格")));
  const std::string target = dir.file("宝贝 表格/temp.xlsx");
  ASSERT_EQ(spreadsheet::writeWorkbook({row("旧", "1", "a", "1")}, target).status, spreadsheet::Status::Ok);
  ASSERT_EQ(spreadsheet::writeWorkbook({row("新", "2", "b", "2")}, target).status, spreadsheet::Status::Ok);
  const auto sheets = readBack(target);
  ASSERT_FALSE(sheets.empty());
  ASSERT_EQ(sheets[0].rows.size(), 2u);
  ASSERT_FALSE(sheets[0].rows[1].empty());
  EXPECT_EQ(sheets[0].rows[1][0].text, "新");
  EXPECT_EQ(leftovers(dir.file("宝贝 表格")), std::vector<std::string>{});
}

}  // namespace
}  // namespace fenlio
