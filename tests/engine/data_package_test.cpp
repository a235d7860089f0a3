/*
 * Checks the CSV package from single rows up to the finished file. Headers and rows are compared
 * as text first; then records go through appendRecord and complete into a temporary file, which is
 * decoded from GBK and split again by readCsv. The two column tables tie record fields to
 * positions and serve the read-back tests. A run begins with reset, takes rows of one layout and
 * ends with complete, which writes the file and logs the counts.
 */
#include "engine/data_package.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "engine/csv_reader.h"
#include "engine/engine_fixtures.h"
#include "engine/item_mapping.h"
#include "support/tempdir.h"

namespace fenlio::engine {
namespace {

using testing::CsvRecord;
using testing::kMallHost;
using testing::readCsv;

// Splits at CR LF only and marks a last piece that lacks it: "a\r\nb" gives "a" and "b<no CR LF>".
// A header that ends without its line break therefore fails the comparisons.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t end = s.find("\r\n", pos);
    if (end == std::string::npos) {
      out.push_back(s.substr(pos) + "<no CR LF>");
      break;
    }
    out.push_back(s.substr(pos, end - pos));
    pos = end + 2;
  }
  return out;
}

// The added comma closes the last field so that it is counted like the others. Quoting is not
// understood here, so rows are counted through readCsv.
std::size_t fieldCount(const std::string& line) { return text::splitAll(line + ",", ",").size(); }

// Layout 4 has one header line of 46 columns. Layout 5 has three lines of 48: a version line, the
// English names and the Chinese names.
TEST(DataPackage, Headers) {
  const auto four = lines(DataPackage::header(4));
  ASSERT_EQ(four.size(), 1u);
  EXPECT_EQ(fieldCount(four[0]), 46u);
  EXPECT_TRUE(text::startsWith(four[0], "宝贝名称,宝贝类目,店铺类目,新旧程度,"));
  EXPECT_TRUE(text::endsWith(four[0], ",宝贝编号,数字ID,宝贝链接 "));  // a blank before the line end

  const auto five = lines(DataPackage::header(5));
  ASSERT_EQ(five.size(), 3u);
  // 47 commas after the version make 48 fields, as many as in the lines below it.
  EXPECT_EQ(five[0], "version 1.00" + std::string(47, ','));
  EXPECT_EQ(fieldCount(five[1]), 48u);
  EXPECT_EQ(fieldCount(five[2]), 48u);
  EXPECT_TRUE(text::startsWith(five[1], "title,cid,seller_cids,stuff_status,"));
  EXPECT_TRUE(text::endsWith(five[1], ",foodparame,features,item_size,item_weight,wireless_desc"));
  EXPECT_TRUE(text::endsWith(five[2], ",食品专项,尺码库,物流体积,物流重量,无线详情"));
  // Every column of the English line has its Chinese name below it.
  const auto en = text::splitAll(five[1], ",");
  const auto zh = text::splitAll(five[2], ",");
  EXPECT_EQ(en[17], "approve_status");
  EXPECT_EQ(zh[17], "放入仓库");
  EXPECT_EQ(en[25], "upload_fail_msg");
  EXPECT_EQ(zh[25], "上传状态");

  // Written as GBK without a byte-order mark.
  DataPackage package;
  // No row was added, so the bytes are the header alone.
  const std::string bytes = package.fileBytes(4);
  EXPECT_EQ(bytes, text::utf8ToGbk(DataPackage::header(4)));
  EXPECT_TRUE(text::startsWith(bytes, "\xB1\xA6\xB1\xB4"));  // 宝贝
}

TEST(DataPackage, RowsOfBothLayouts) {
  ItemRecord r = testing::gbkItemLayout4();
  EXPECT_EQ(DataPackage::buildRow(r, 4, kMallHost), testing::kGbkItemRow4);
  // The expected layout 5 row was made with this value; the other fields serve both layouts
  // unchanged.
  r.freight_payer = "1";
  EXPECT_EQ(DataPackage::buildRow(r, 5, kMallHost), testing::kGbkItemRow5);
  for (int layout : {4, 5}) {
    std::vector<CsvRecord> rows;
    ASSERT_TRUE(readCsv(DataPackage::buildRow(r, layout, kMallHost), rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].size(), layout == 4 ? 46u : 48u);
  }
}

TEST(DataPackage, EmptyValues) {
  ItemRecord r;
  r.title = "t";
  r.property_alias = ";";
  r.num_iid = "9";
  std::vector<CsvRecord> rows;
  ASSERT_TRUE(readCsv(DataPackage::buildRow(r, 4, kMallHost), rows));
  // Columns are counted from 0 here, as in the tables below.
  EXPECT_EQ(rows[0][41], ";;");  // 销售属性别名 carries one more ";" under layout 4
  // The link is built from the host given to buildRow and the item's number, and keeps its closing
  // "&".
  EXPECT_EQ(rows[0][45], "http://detail.example.test/item.htm?id=9&");
  ASSERT_TRUE(readCsv(DataPackage::buildRow(r, 5, kMallHost), rows));
  EXPECT_EQ(rows[0][34], ";");
  // An item without pictures: two quotation marks side by side.
  const std::string row5 = DataPackage::buildRow(r, 5, kMallHost);
  EXPECT_NE(row5.find(",0,\"\",\"\",\"\","), std::string::npos) << row5;  // 返点比例, 新图片, 视频, 销售属性组合
  EXPECT_TRUE(text::endsWith(row5, ",,,\"\"\r\n"));
}

// Which record field stands in each column; nullptr for fixed values.
using Field = std::string ItemRecord::*;
// Positions start at 0. The item number stands twice, in columns 43 and 44. The description and
// the property alias are left out because they do not come back unchanged: the first is cleaned
// before, the second gains a ";". Both are checked on their own.
const std::vector<std::pair<int, Field>> kColumns4 = {
    {0, &ItemRecord::title},
    {1, &ItemRecord::cid},
    {2, &ItemRecord::seller_cids},
    {4, &ItemRecord::location_state},
    {5, &ItemRecord::location_city},
    {7, &ItemRecord::price},
    {9, &ItemRecord::num},
    {10, &ItemRecord::valid_thru},
    {11, &ItemRecord::freight_payer},
    {12, &ItemRecord::post_fee},
    {13, &ItemRecord::ems_fee},
    {14, &ItemRecord::express_fee},
    {18, &ItemRecord::has_warranty},
    {22, &ItemRecord::list_time},
    {26, &ItemRecord::props},
    {31, &ItemRecord::modified},
    {32, &ItemRecord::approve_status},
    {35, &ItemRecord::picture},
    {37, &ItemRecord::skus},
    {38, &ItemRecord::input_pids},
    {39, &ItemRecord::input_str},
    {40, &ItemRecord::outer_id},
    {43, &ItemRecord::num_iid},
    {44, &ItemRecord::num_iid},
};
// The alias is written unchanged here, so it is in the table, and the last four fields exist in
// this layout only. Note that approve_status goes to column 25, headed upload_fail_msg, and not to
// column 17, which carries the name approve_status.
const std::vector<std::pair<int, Field>> kColumns5 = {
    {0, &ItemRecord::title},
    {1, &ItemRecord::cid},
    {2, &ItemRecord::seller_cids},
    {4, &ItemRecord::location_state},
    {5, &ItemRecord::location_city},
    {7, &ItemRecord::price},
    {9, &ItemRecord::num},
    {10, &ItemRecord::valid_thru},
    {11, &ItemRecord::freight_payer},
    {12, &ItemRecord::post_fee},
    {13, &ItemRecord::ems_fee},
    {14, &ItemRecord::express_fee},
    {16, &ItemRecord::has_warranty},
    {19, &ItemRecord::list_time},
    {21, &ItemRecord::props},
    {24, &ItemRecord::modified},
    {25, &ItemRecord::approve_status},
    {28, &ItemRecord::picture},
    {30, &ItemRecord::skus},
    {31, &ItemRecord::input_pids},
    {32, &ItemRecord::input_str},
    {33, &ItemRecord::outer_id},
    {34, &ItemRecord::property_alias},
    {36, &ItemRecord::num_iid},
    {43, &ItemRecord::food_security},
    {44, &ItemRecord::features},
    {45, &ItemRecord::item_size},
    {46, &ItemRecord::item_weight},
};

TEST(DataPackage, HostileValuesReadBackIntact) {
  // Quotation marks, commas, line breaks and the old marker in every field;
  // a character GBK cannot hold in the title.
  const std::string hostile = "q\"uote, comma |*| cr\rlf\nend \"\"";
  const std::string rawDesc = "d\"q&quot;|*|,\r\n x\ry\n";
  const std::string descValue = "d\"q\"|*|， x\ry";  // what the package must give back
  ItemRecord r;
  // The title and the description are set separately below; the other text fields all get the same
  // hostile value, so a column that misses its quoting shows up by its number.
  for (Field f : {&ItemRecord::cid,
                  &ItemRecord::seller_cids,
                  &ItemRecord::location_state,
                  &ItemRecord::location_city,
                  &ItemRecord::price,
                  &ItemRecord::num,
                  &ItemRecord::valid_thru,
                  &ItemRecord::freight_payer,
                  &ItemRecord::post_fee,
                  &ItemRecord::ems_fee,
                  &ItemRecord::express_fee,
                  &ItemRecord::has_warranty,
                  &ItemRecord::list_time,
                  &ItemRecord::props,
                  &ItemRecord::modified,
                  &ItemRecord::approve_status,
                  &ItemRecord::picture,
                  &ItemRecord::skus,
                  &ItemRecord::input_pids,
                  &ItemRecord::input_str,
                  &ItemRecord::outer_id,
                  &ItemRecord::property_alias,
                  &ItemRecord::num_iid,
                  &ItemRecord::food_security,
                  &ItemRecord::features,
                  &ItemRecord::item_size,
                  &ItemRecord::item_weight}) {
    r.*f = hostile;
  }
  r.title = "标题 " + hostile;
  // Cleaning decodes &quot; to a quotation mark, turns the comma into the wide one and drops line
  // feeds, with the CR before one. The lone CR between x and y stays.
  r.desc = cleanDescription(rawDesc);

  for (int layout : {4, 5}) {
    testing::TempDir dir;
    const std::string path = dir.file("package.csv");
    DataPackage package(kMallHost);
    package.reset();
    ASSERT_TRUE(package.appendRecord(r, layout));
    // The same record twice: the second row reads back correctly only if the first one ended where
    // it should.
    ASSERT_TRUE(package.appendRecord(r, layout));
    RunLog log;
    ASSERT_TRUE(package.complete(log, 1, 2, 2, path, layout).ok);

    std::vector<CsvRecord> rows;
    // Decoded before it is split, as the expected values are UTF-8.
    ASSERT_TRUE(readCsv(text::gbkToUtf8(testing::readFile(path)), rows)) << "layout " << layout;
    const std::size_t headerLines = layout == 4 ? 1 : 3;
    const std::size_t fields = layout == 4 ? 46 : 48;
    ASSERT_EQ(rows.size(), headerLines + 2) << "layout " << layout;
    for (std::size_t i = headerLines; i < rows.size(); ++i) {
      const CsvRecord& row = rows[i];
      ASSERT_EQ(row.size(), fields) << "layout " << layout;
      for (const auto& [column, field] : layout == 4 ? kColumns4 : kColumns5) {
        // The message counts columns from 1, unlike the tables.
        EXPECT_EQ(row[static_cast<std::size_t>(column)], r.*field) << "layout " << layout << " column " << column + 1;
      }
      // The description's column, 24 or 20 by layout, which the tables leave out.
      EXPECT_EQ(row[layout == 4 ? 24 : 20], descValue);
      if (layout == 4) {
        EXPECT_EQ(row[41], hostile + ";");
        EXPECT_EQ(row[45], "http://detail.example.test/item.htm?id=" + hostile + "&");
      }
    }
  }
}

TEST(DataPackage, EachHazardAloneInAPlainColumnIsQuoted) {
  // One hazard at a time: a value that mixes them is quoted for its comma
  // alone, so a line break on its own would go untried.
  const std::vector<std::pair<std::string, std::string>> hazards = {
      {"comma", ","}, {"quotation mark", "\""}, {"CR", "\r"}, {"LF", "\n"}, {"CR LF", "\r\n"}};
  for (const auto& [name, hazard] : hazards) {
    for (int layout : {4, 5}) {
      // Three columns that are written bare for ordinary values, so the quotation marks must come
      // from the hazard itself.
      for (Field f : {&ItemRecord::price, &ItemRecord::post_fee, &ItemRecord::num}) {
        ItemRecord r;
        r.title = "t";
        const std::string value = "1" + hazard + "2";
        r.*f = value;
        const std::string row = DataPackage::buildRow(r, layout, kMallHost);
        std::vector<CsvRecord> records;
        ASSERT_TRUE(readCsv(row, records)) << name << " layout " << layout;
        // A line break left unquoted would end the record early and give two. An unquoted comma
        // would pass here but give one field too many in the check below.
        ASSERT_EQ(records.size(), 1u) << name << " layout " << layout << ": " << row;
        ASSERT_EQ(records[0].size(), layout == 4 ? 46u : 48u) << name << " layout " << layout;
        for (const auto& [column, field] : layout == 4 ? kColumns4 : kColumns5) {
          // Only the changed column is compared; the table is searched for it because its position
          // depends on the layout.
          if (field == f) {
            EXPECT_EQ(records[0][static_cast<std::size_t>(column)], value) << name << " layout " << layout;
          }
        }
      }
    }
  }
}

TEST(DataPackage, PlainRowsKeepTheirBytes) {
  // Quoting only where a value needs it: the unquoted columns of an ordinary
  // row stay bare, the quoted ones are quoted even when empty.
  ItemRecord r;
  r.title = "t";
  r.price = "1.5";
  r.food_security = "contact:a;";
  const std::string row = DataPackage::buildRow(r, 5, kMallHost);
  // Traced by column: the title is quoted, the category bare and empty, the shop categories quoted
  // and empty, then a fixed 1, two quoted places, another fixed 1, the price 1.5 and a fixed 0.
  EXPECT_TRUE(text::startsWith(row, "\"t\",,\"\",1,\"\",\"\",1,1.5,0,,,,")) << row;
  // The ";" needs no quoting, so the value stays bare. After it come the empty features in
  // quotation marks, the bare size and weight, and the quoted last column.
  EXPECT_NE(row.find(",contact:a;,\"\",,,\"\"\r\n"), std::string::npos) << row;
}

TEST(DataPackage, CountsAndLogLines) {
  testing::TempDir dir;
  const std::string path = dir.file("out.csv");
  DataPackage package(kMallHost);
  package.reset();
  ItemRecord withTitle;
  withTitle.title = "a";
  withTitle.num_iid = "1";
  ItemRecord noTitle;
  noTitle.num_iid = "2";
  RunLog log;
  EXPECT_TRUE(package.appendRecord(withTitle, 5));
  DataPackage::itemFinished(log, 2, 1, 3);
  // An item without a title gives no row and returns false; it is counted as a failure only when
  // the run is completed.
  EXPECT_FALSE(package.appendRecord(noTitle, 5));
  DataPackage::itemFinished(log, 3, 2, 3);
  EXPECT_EQ(package.rowCount(), 1);
  // The arguments after the log are the thread, the items finished and the total, as in the logged
  // text 3/3.
  const auto outcome = package.complete(log, 4, 3, 3, path, 5);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(package.rowCount(), 1);
  // Total less rows, 3 - 1 = 2: this covers the item without a title and the third one, which was
  // never appended.
  EXPECT_EQ(package.failureCount(), 2);
  const auto logged = log.lines();
  const char* messages[] = {
      " 线程：2 第：1/3 个宝贝 下载完成！\r\n",
      " 线程：3 第：2/3 个宝贝 下载完成！\r\n",
      " 线程：4 第：3/3 个宝贝 下载完成！成功： 1 失败：2 正在写文件...\r\n",
      " 文件写成功！\r\n",
  };
  ASSERT_EQ(logged.size(), 4u);
  // Only the ends are compared, as each line begins with its time.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(text::endsWith(logged[i], messages[i])) << logged[i];

  package.reset();
  EXPECT_EQ(package.rowCount(), 0);
  EXPECT_EQ(package.fileBytes(5), text::utf8ToGbk(DataPackage::header(5)));
}

TEST(DataPackage, RunWithoutRowsWritesTheHeaderAlone) {
  for (int layout : {4, 5}) {
    testing::TempDir dir;
    const std::string path = dir.file("p.csv");
    // The old file is much longer than the header, so any of it left behind would show in the
    // comparison below.
    testing::writeFile(path, std::string(100000, 'x'));  // an older, longer package
    DataPackage package(kMallHost);
    package.reset();
    RunLog log;
    ASSERT_TRUE(package.complete(log, 1, 0, 4, path, layout).ok);
    EXPECT_EQ(testing::readFile(path), text::utf8ToGbk(DataPackage::header(layout)));
    // None of the four items was even finished, yet all four count as failures, since the count
    // comes from the total and not from appendRecord.
    EXPECT_EQ(package.failureCount(), 4);
    EXPECT_TRUE(
        text::endsWith(log.lines().front(), " 线程：1 第：0/4 个宝贝 下载完成！成功： 0 失败：4 正在写文件...\r\n"));
  }
}

TEST(DataPackage, FailedWriteIsReportedAndLeavesNoSuccessLine) {
  testing::TempDir dir;
  testing::writeFile(dir.file("file"), "x");
  DataPackage package(kMallHost);
  package.reset();
  ItemRecord r;
  r.title = "a";
  ASSERT_TRUE(package.appendRecord(r, 4));
  RunLog log;
  // The path leads through a regular file as if it were a directory, so the package cannot be
  // created there.
  const auto outcome = package.complete(log, 1, 1, 1, dir.file("file") + "/package.csv", 4);
  EXPECT_FALSE(outcome.ok);
  EXPECT_FALSE(outcome.error.empty());
  const std::string text = log.text();
  EXPECT_EQ(text.find("文件写成功！"), std::string::npos) << text;
  EXPECT_NE(text.find("文件写失败！"), std::string::npos) << text;
  // The file that stood in the way keeps its content.
  EXPECT_EQ(testing::readFile(dir.file("file")), "x");
}

TEST(DataPackage, CharactersGbkCannotHoldAreNamed) {
  testing::TempDir dir;
  const std::string path = dir.file("p.csv");
  DataPackage package(kMallHost);
  package.reset();
  ItemRecord r;
  // U+1F600, four bytes in UTF-8, has no place in GBK. It must become a single "?" and not one for
  // each byte.
  r.title = "夏装\xF0\x9F\x98\x80新款";
  r.desc = "\xE2\x9C\x94 ok";  // U+2714 is not in GBK either
  r.num_iid = "42";
  ItemRecord plain;
  plain.title = "普通";
  plain.num_iid = "43";
  ASSERT_TRUE(package.appendRecord(r, 5));
  ASSERT_TRUE(package.appendRecord(plain, 5));
  RunLog log;
  ASSERT_TRUE(package.complete(log, 1, 2, 2, path, 5).ok);
  const std::string written = text::gbkToUtf8(testing::readFile(path));
  EXPECT_NE(written.find("\"夏装?新款\""), std::string::npos);
  EXPECT_NE(written.find("\"? ok\""), std::string::npos);
  EXPECT_NE(written.find("\"普通\""), std::string::npos);
  const std::string logged = log.text();
  // The item is named by its number, so that its row can be found in the package.
  const std::size_t at = logged.find(" 宝贝 42 ");
  // Stops here if the line is missing, because the search below starts from this position.
  ASSERT_NE(at, std::string::npos) << logged;
  // Both characters stand together in one run, the title's before the description's. The second
  // item loses nothing and so gets no line.
  EXPECT_NE(logged.find("\xF0\x9F\x98\x80\xE2\x9C\x94", at), std::string::npos) << logged;
  EXPECT_EQ(logged.find(" 宝贝 43 "), std::string::npos) << logged;
  // The success line still comes last.
  EXPECT_TRUE(text::endsWith(logged, " 文件写成功！\r\n"));
}

TEST(DataPackage, OnePackageHasOneLayout) {
  testing::TempDir dir;
  DataPackage package(kMallHost);
  package.reset();
  ItemRecord r;
  r.title = "a";
  ASSERT_TRUE(package.appendRecord(r, 4));
  // The first accepted row fixes the layout. A row of the other one is refused although its record
  // is good, and the count stays at 1.
  EXPECT_FALSE(package.appendRecord(r, 5));
  EXPECT_EQ(package.rowCount(), 1);
  RunLog log;
  // Completing under the other layout fails before anything is written; otherwise a header of 48
  // columns would stand above a row of 46.
  const auto outcome = package.complete(log, 1, 1, 2, dir.file("p.csv"), 5);
  EXPECT_FALSE(outcome.ok);
  EXPECT_FALSE(files::exists(dir.file("p.csv")));
  package.reset();
  EXPECT_TRUE(package.appendRecord(r, 5));  // a new run may choose again
}

}  // namespace
}  // namespace fenlio::engine
