#include "itemlist/spreadsheet_export.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/filesys.h"
#include "support/tempdir.h"

extern char** environ;

namespace fenlio {
namespace {

using testing::TempDir;

ItemRow row(std::string name, std::string price, std::string address, std::string id) {
  ItemRow r;
  r.name = std::move(name);
  r.price = std::move(price);
  r.address = std::move(address);
  r.id = std::move(id);
  return r;
}

std::string writeScript(const TempDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir.file(name);
  testing::writeFile(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

// ---- converter failures, with stand-in programs ----

TEST(SpreadsheetExport, NoProgramIsReportedAndNothingIsWritten) {
  TempDir dir;
  spreadsheet::Options options;
  options.searchPath = dir.path();  // a folder with no converter in it
  const auto r = spreadsheet::writeWorkbook({row("A", "1", "x", "2")}, dir.file("temp.xls"), options);
  EXPECT_EQ(r.status, spreadsheet::Status::NoProgram);
  EXPECT_FALSE(r.message.empty());
  EXPECT_FALSE(files::exists(dir.file("temp.xls")));
}

TEST(SpreadsheetExport, FailedConversionKeepsTheOldWorkbook) {
  TempDir dir;
  const std::string target = dir.file("temp.xls");
  testing::writeFile(target, "old workbook");
  struct Case {
    const char* what;
    const char* script;
  };
  for (const Case& c : {Case{"makes nothing", "echo 'Error: source file could not be loaded'\nexit 0\n"},
                        Case{"fails", "exit 3\n"}, Case{"hangs", "sleep 60\n"}}) {
    SCOPED_TRACE(c.what);
    spreadsheet::Options options;
    options.program = writeScript(dir, "soffice", c.script);
    options.timeLimit = std::chrono::seconds(1);
    const auto start = std::chrono::steady_clock::now();
    const auto r = spreadsheet::writeWorkbook({row("A", "1", "x", "2")}, target, options);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(r.status, spreadsheet::Status::Failed);
    EXPECT_FALSE(r.message.empty());
    EXPECT_FALSE(r.detail.empty());
    EXPECT_EQ(testing::readFile(target), "old workbook");
  }
  // A target folder that does not exist fails before any conversion.
  spreadsheet::Options options;
  options.program = writeScript(dir, "never", "touch \"$0.ran\"\n");
  const auto r = spreadsheet::writeWorkbook({}, dir.file("missing/temp.xls"), options);
  EXPECT_EQ(r.status, spreadsheet::Status::Failed);
  EXPECT_FALSE(files::exists(dir.file("never.ran")));
}

TEST(SpreadsheetExport, ArgumentsReachTheConverterUntouchedByAShell) {
  TempDir dir;
  // Copies its input to <outdir>/list.xls and records its arguments.
  const std::string script = writeScript(dir, "conv",
                                         "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n"
                                         "while [ $# -gt 1 ]; do [ \"$1\" = --outdir ] && out=$2; shift; done\n"
                                         "mkdir -p \"$out\" && cp \"$1\" \"$out/list.xls\"\n");
  const std::vector<ItemRow> rows = {row("$(touch pwned) `id` ; | &", "9.90", "http://a/?b=1&c=<2>", "7")};
  const std::string target = dir.file("out folder/temp.xls");
  std::filesystem::create_directory(testing::fsPath(dir.file("out folder")));
  spreadsheet::Options options;
  options.program = script;
  const auto r = spreadsheet::writeWorkbook(rows, target, options);
  ASSERT_EQ(r.status, spreadsheet::Status::Ok) << r.detail;
  EXPECT_EQ(testing::readFile(target), spreadsheet::buildFlatOds(rows));
  EXPECT_FALSE(files::exists(dir.file("pwned")));
  const std::string args = testing::readFile(script + ".args");
  EXPECT_NE(args.find("--headless\n"), std::string::npos);
  EXPECT_NE(args.find("--convert-to\nxls:MS Excel 97\n--outdir\n"), std::string::npos);
  EXPECT_NE(args.find("-env:UserInstallation=file:///"), std::string::npos);
}

// ---- the real workbook, read back through LibreOffice ----

// One cell of a flat OpenDocument sheet as LibreOffice writes it.
struct Cell {
  std::string style;
  std::string type;
  std::string text;
};

std::string attribute(const std::string& tag, const std::string& name) {
  const std::size_t at = tag.find(" " + name + "=\"");
  if (at == std::string::npos) return {};
  const std::size_t start = at + name.size() + 3;
  return tag.substr(start, tag.find('"', start) - start);
}

std::string unescape(std::string s) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + 1))
      s.replace(p, std::strlen(from), to);
  }
  return s;
}

// The text of a <text:p>, with <text:s/> runs expanded.
std::string paragraphText(const std::string& xml) {
  std::string out;
  for (std::size_t i = 0; i < xml.size();) {
    if (xml[i] != '<') {
      const std::size_t next = xml.find('<', i);
      out += unescape(xml.substr(i, next - i));
      i = next == std::string::npos ? xml.size() : next;
      continue;
    }
    const std::size_t close = xml.find('>', i);
    const std::string tag = xml.substr(i, close - i + 1);
    if (tag.rfind("<text:s", 0) == 0 && (tag[7] == ' ' || tag[7] == '/')) {
      const std::string c = attribute(tag, "text:c");
      out.append(c.empty() ? 1 : std::stoul(c), ' ');
    }
    i = close + 1;
  }
  return out;
}

// Rows of the table `index` (from 0), with its name; cells repeated by
// number-columns-repeated are left out (they are empty).
std::vector<std::vector<Cell>> table(const std::string& xml, std::size_t index, std::string* name = nullptr) {
  std::vector<std::vector<Cell>> rows;
  std::size_t tableStart = xml.find("<table:table ");
  for (std::size_t i = 0; i < index && tableStart != std::string::npos; ++i) {
    tableStart = xml.find("<table:table ", tableStart + 1);
  }
  if (tableStart == std::string::npos) return rows;
  if (name != nullptr) *name = attribute(xml.substr(tableStart, xml.find('>', tableStart) - tableStart), "table:name");
  const std::size_t tableEnd = xml.find("</table:table>", tableStart);
  for (std::size_t r = xml.find("<table:table-row", tableStart); r < tableEnd;
       r = xml.find("<table:table-row", r + 1)) {
    const std::size_t rowEnd = xml.find("</table:table-row>", r);
    std::vector<Cell> cells;
    for (std::size_t c = xml.find("<table:table-cell", r); c < rowEnd; c = xml.find("<table:table-cell", c + 1)) {
      const std::string tag = xml.substr(c, xml.find('>', c) - c + 1);
      if (!attribute(tag, "table:number-columns-repeated").empty()) continue;
      Cell cell{attribute(tag, "table:style-name"), attribute(tag, "office:value-type"), {}};
      if (tag.size() >= 2 && tag[tag.size() - 2] == '/') {  // an empty cell
        cells.push_back(cell);
        continue;
      }
      const std::size_t p = xml.find("<text:p>", c);
      const std::size_t cellEnd = xml.find("</table:table-cell>", c);
      if (p < cellEnd) cell.text = paragraphText(xml.substr(p + 8, xml.find("</text:p>", p) - p - 8));
      cells.push_back(cell);
    }
    rows.push_back(cells);
  }
  return rows;
}

std::vector<std::vector<Cell>> firstTable(const std::string& xml) { return table(xml, 0); }

// Cell style name -> the kind of its data style element ("number:text-style", ...).
std::map<std::string, std::string> dataStyleKinds(const std::string& xml) {
  std::map<std::string, std::string> kindOfData;
  for (const char* kind : {"number:text-style", "number:number-style", "number:date-style", "number:percentage-style",
                           "number:currency-style", "number:time-style", "number:boolean-style"}) {
    const std::string open = std::string("<") + kind + " ";
    for (std::size_t p = xml.find(open); p != std::string::npos; p = xml.find(open, p + 1)) {
      kindOfData[attribute(xml.substr(p, xml.find('>', p) - p), "style:name")] = kind;
    }
  }
  std::map<std::string, std::string> out;
  for (std::size_t p = xml.find("<style:style "); p != std::string::npos; p = xml.find("<style:style ", p + 1)) {
    const std::string tag = xml.substr(p, xml.find('>', p) - p);
    const std::string data = attribute(tag, "style:data-style-name");
    out[attribute(tag, "style:name")] = data.empty() ? "" : kindOfData[data];
  }
  return out;
}

// Converts with LibreOffice (in its own profile) and returns the flat XML.
std::string convertToFlatOds(const std::string& program, const std::string& xls, const TempDir& dir) {
  std::vector<std::string> args = {program,
                                   "--headless",
                                   "--norestore",
                                   "-env:UserInstallation=file://" + dir.path() + "/readback-profile",
                                   "--convert-to",
                                   "fods",
                                   "--outdir",
                                   dir.path() + "/readback",
                                   xls};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) return {};
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const std::string stem = std::filesystem::path(xls).stem().string();
  return testing::readFile(dir.path() + "/readback/" + stem + ".fods");
}

// A worksheet of the format ends at row 65,536: the rows after it go on in
// further sheets, each with the header, none lost or doubled.
TEST(SpreadsheetExport, RowsPastOneSheetGoOnInTheNextWithTheHeader) {
  struct Case {
    std::size_t rows;
    std::vector<std::size_t> perSheet;  // list rows on each sheet
  };
  const std::size_t full = spreadsheet::kRowsPerSheet;
  ASSERT_EQ(full, 65535u);
  const Case cases[] = {{0, {0}}, {full, {full}}, {full + 1, {full, 1}}, {2 * full + 2, {full, full, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    std::vector<ItemRow> rows;
    for (std::size_t i = 0; i < c.rows; ++i) rows.push_back(row("n" + std::to_string(i), "1", "a", "1"));
    const std::string xml = spreadsheet::buildFlatOds(rows);
    std::size_t next = 0;
    for (std::size_t sheet = 0; sheet <= c.perSheet.size(); ++sheet) {
      std::string name;
      const auto t = table(xml, sheet, &name);
      if (sheet == c.perSheet.size()) {
        EXPECT_TRUE(t.empty()) << "a sheet too many";
        break;
      }
      EXPECT_EQ(name, "Sheet" + std::to_string(sheet + 1));
      ASSERT_EQ(t.size(), c.perSheet[sheet] + 1) << "sheet " << sheet + 1;
      EXPECT_EQ(t[0][0].text, "宝贝名称");
      EXPECT_EQ(t[0][2].text, "宝贝地址");
      for (std::size_t r = 1; r < t.size(); ++r, ++next) {
        if (t[r][0].text != "n" + std::to_string(next)) {
          ADD_FAILURE() << "sheet " << sheet + 1 << " row " << r + 1 << ": " << t[r][0].text;
          break;
        }
      }
    }
    EXPECT_EQ(next, c.rows);
  }
}

class RealWorkbook : public ::testing::Test {
 protected:
  void SetUp() override {
    program = spreadsheet::findProgram();
    if (program.empty()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  }
  std::string program;
  TempDir dir;
};

TEST_F(RealWorkbook, ReadsBackAsTextCellsWithoutAnIdColumn) {
  const std::vector<ItemRow> rows = {
      row("\xE5\xAE\x9D\xE8\xB4\x9D A  &  <b>", "9.90", "http://item/1?id=1&x=2", "12345678901234567890"),
      row("  lead", "", "00012345678901234567", "99999")};
  const std::string target = dir.file("temp.xls");
  const auto result = spreadsheet::writeWorkbook(rows, target);
  ASSERT_EQ(result.status, spreadsheet::Status::Ok) << result.detail;

  const std::string xml = convertToFlatOds(program, target, dir);
  ASSERT_FALSE(xml.empty()) << "LibreOffice could not read the workbook back";
  const auto table = firstTable(xml);
  const auto kinds = dataStyleKinds(xml);
  const std::vector<std::vector<std::string>> expected = {
      {"宝贝名称", "宝贝价格", "宝贝地址"},
      {"\xE5\xAE\x9D\xE8\xB4\x9D A  &  <b>", "9.90", "http://item/1?id=1&x=2"},
      {"  lead", "", "00012345678901234567"}};
  ASSERT_GE(table.size(), 3u);
  for (std::size_t r = 0; r < 3; ++r) {
    ASSERT_GE(table[r].size(), 3u) << "row " << r + 1;
    // Column D (an id) is absent.
    EXPECT_EQ(table[r].size(), 3u) << "row " << r + 1;
    for (std::size_t c = 0; c < 3; ++c) {
      SCOPED_TRACE("cell " + std::string(1, static_cast<char>('A' + c)) + std::to_string(r + 1));
      const Cell& cell = table[r][c];
      EXPECT_EQ(cell.text, expected[r][c]);
      if (!expected[r][c].empty()) {
        EXPECT_EQ(cell.type, "string");
      }
      EXPECT_EQ(kinds.count(cell.style) ? kinds.at(cell.style) : "", "number:text-style");
    }
  }
  EXPECT_EQ(xml.find("99999"), std::string::npos);
  EXPECT_EQ(xml.find("12345678901234567890"), std::string::npos);
  // Nothing below the last list row.
  for (std::size_t extra = 3; extra < table.size(); ++extra) EXPECT_TRUE(table[extra].empty()) << "row " << extra + 1;
}

TEST_F(RealWorkbook, AThousandRowsTakeSeconds) {
  std::vector<ItemRow> rows;
  for (int i = 0; i < 1000; ++i) {
    rows.push_back(row("\xE5\xAE\x9D\xE8\xB4\x9D " + std::to_string(i), std::to_string(i) + ".10",
                       "http://item/" + std::to_string(i), std::to_string(i)));
  }
  const auto start = std::chrono::steady_clock::now();
  const auto r = spreadsheet::writeWorkbook(rows, dir.file("big.xls"));
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(r.status, spreadsheet::Status::Ok) << r.detail;
  EXPECT_LT(seconds, 60.0);
  const auto table = firstTable(convertToFlatOds(program, dir.file("big.xls"), dir));
  ASSERT_GE(table.size(), 1001u);
  ASSERT_EQ(table[1000].size(), 3u);
  EXPECT_EQ(table[1000][1].text, "999.10");
}

// The real format keeps every row: the converter would drop what lies past
// row 65,536 of a sheet.
TEST_F(RealWorkbook, AListLongerThanASheetKeepsEveryRow) {
  std::vector<ItemRow> rows;
  for (std::size_t i = 0; i < spreadsheet::kRowsPerSheet + 2; ++i) {
    rows.push_back(row("n" + std::to_string(i), "1.5", "a", "1"));
  }
  const auto r = spreadsheet::writeWorkbook(rows, dir.file("long.xls"));
  ASSERT_EQ(r.status, spreadsheet::Status::Ok) << r.detail;
  const std::string xml = convertToFlatOds(program, dir.file("long.xls"), dir);
  ASSERT_FALSE(xml.empty()) << "LibreOffice could not read the workbook back";
  const auto second = table(xml, 1);
  ASSERT_GE(second.size(), 3u);
  EXPECT_EQ(second[0][0].text, "宝贝名称");
  EXPECT_EQ(second[1][0].text, "n65535");
  EXPECT_EQ(second[2][0].text, "n65536");
}

}  // namespace
}  // namespace fenlio
