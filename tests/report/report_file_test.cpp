// The report's name and lines, and packages read back without reading them whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/text.h"
#include "engine/data_package.h"
#include "repair/package_file.h"
#include "report/run_report.h"
#include "support/tempdir.h"

namespace fenlio::report {
namespace {

using testing::readFile;
using testing::writeFile;

TEST(ReportName, BesideThePackageAndNeverInPlaceOfAnotherFile) {
  testing::TempDir temp;
  const std::string package = temp.file("p.tar.csv");
  EXPECT_EQ(reportPathFor(package), temp.file("p-报告.csv"));
  // Ours is written again in place.
  writeFile(temp.file("p-报告.csv"), reportCsv({}));
  EXPECT_EQ(reportPathFor(package), temp.file("p-报告.csv"));
  // Someone else's is kept: the next free or ours is taken.
  writeFile(temp.file("p-报告.csv"), "my own notes\r\n");
  EXPECT_EQ(reportPathFor(package), temp.file("p-报告-2.csv"));
  std::filesystem::create_directory(testing::fsPath(temp.file("p-报告-2.csv")));
  writeFile(temp.file("p-报告-3.csv"), reportCsv({}));
  EXPECT_EQ(reportPathFor(package), temp.file("p-报告-3.csv"));
  EXPECT_EQ(reportPathFor(temp.file(".csv")), std::nullopt);
}

TEST(ReportLines, GuardedAgainstFormulasAndInTheRunsOrder) {
  ReportBook book;
  book.finding(1, {"2", "=HYPERLINK(\"x\")", Result::CheckNote, "标题 62 字节", ""});
  book.picture(1, {"2", "t2", Result::PictureFailed, "HTTP 404", "http://img/a.jpg"});
  book.item(1, {"2", "t2", Result::Copied, "", "http://item/2"});
  book.item(0, {"1", "-1, or +1", Result::Failed, "网关错误 7 App Call Limited", "http://item/1"});
  book.item(2, {"3", "@t3", Result::Banned, "仿品", "http://item/3"});
  book.item(3, {"4", "t4", Result::FromJournal, "", "http://item/4"});
  book.item(4, {"5", "t5", Result::NoAllowance, "", "http://item/5"});
  EXPECT_EQ(reportCsv(book.lines()),
            "\xEF\xBB\xBF"
            "宝贝ID,标题,结果,原因,地址\r\n"
            "1,\"'-1, or +1\",复制失败,网关错误 7 App Call Limited,http://item/1\r\n"
            "2,t2,已复制,,http://item/2\r\n"
            "2,t2,图片失败,HTTP 404,http://img/a.jpg\r\n"
            "2,\"'=HYPERLINK(\"\"x\"\")\",检查提示,标题 62 字节,\r\n"
            "3,'@t3,含屏蔽词,仿品,http://item/3\r\n"
            "4,t4,取自断点记录,,http://item/4\r\n"
            "5,t5,因接口额度未复制,,http://item/5\r\n");
  for (const Result r : {Result::Copied, Result::FromJournal, Result::Failed, Result::Banned, Result::NoAllowance,
                         Result::PictureFailed, Result::CheckNote}) {
    EXPECT_EQ(resultOf(resultText(r)), r);
  }
}

class PackageFile : public ::testing::Test {
 protected:
  std::string header(int layout) { return text::utf8ToGbk(engine::DataPackage::header(layout)); }
  testing::TempDir temp_;
};

TEST_F(PackageFile, RowsComeOneByOneWithLineBreaksInsideQuotes) {
  const std::string rows[] = {"\"a\",1,\"two\r\nlines, \"\"quoted\"\"\"\r\n", "\"b\",2,\"\"\r\n"};
  for (const int layout : {4, 5}) {
    writeFile(temp_.file("p.csv"), header(layout) + rows[0] + rows[1]);
    repair::PackageReader reader;
    std::string error;
    ASSERT_TRUE(reader.open(temp_.file("p.csv"), &error)) << error;
    EXPECT_EQ(reader.layout(), layout);
    std::string row;
    ASSERT_TRUE(reader.next(row));
    EXPECT_EQ(row, rows[0]);
    ASSERT_TRUE(reader.next(row));
    EXPECT_EQ(row, rows[1]);
    EXPECT_FALSE(reader.next(row));
    EXPECT_EQ(reader.error(), "");
  }
}

TEST_F(PackageFile, WhatIsNoPackageIsSaidSoWithoutReadingItWhole) {
  const std::string path = temp_.file("x.csv");
  const auto notAPackage = [&] { return repair::checkPackageFile(path); };

  writeFile(path, "");
  EXPECT_FALSE(notAPackage().package);
  writeFile(path, "宝贝ID,标题\r\n1,2\r\n");
  EXPECT_FALSE(notAPackage().package);
  EXPECT_EQ(notAPackage().error, "不是淘宝助理4.X或5.X的数据包（开头不是数据包的表头）");
  // A header, then a row cut off.
  writeFile(path, header(5) + "\"a\",1");
  EXPECT_FALSE(notAPackage().package);
  EXPECT_EQ(notAPackage().error, "文件在一行的中间结束（第 1 行）");
  // A header, then a gigabyte with no line end: given up at the row limit.
  writeFile(path, header(4));
  std::filesystem::resize_file(path, (1ull << 30) + header(4).size());
  const repair::FileCheck big = notAPackage();
  EXPECT_FALSE(big.package);
  EXPECT_EQ(big.error, "有一行超过 64 MiB，不是数据包的行（第 1 行）");
  // A header alone is a package without rows.
  writeFile(path, header(5));
  const repair::FileCheck empty = notAPackage();
  EXPECT_TRUE(empty.package);
  EXPECT_EQ(empty.rows, 0);
  EXPECT_TRUE(empty.findings.empty());
}

}  // namespace
}  // namespace fenlio::report
