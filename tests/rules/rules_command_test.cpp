// The rules from the command line: map refusing a banned answer, preview,
// and options files whose rules do not hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "support/program_run.h"
#include "support/simfixture.h"
#include "support/tempdir.h"
#include "support/test_system.h"

namespace fenlio::rules {
namespace {

using testing::readFile;
using testing::writeFile;

class RulesCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 1: nothing listens there, and none of these commands makes a request.
    testing::writeDeployFile(dir_.path(), 1, 3, 11);
    // The word 高仿 stands in the description and not in the title, so a refusal for it shows that
    // map looks beyond the title.
    writeFile(dir_.file("answer.xml"),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><item_get_response><item><title>手表 男</title>"
              "<price>35.00</price><desc>高仿 机械</desc><skus><sku><price>60</price><quantity>2</quantity>"
              "</sku></skus></item></item_get_response>");
    // The rows cover a usable price, a name holding a word that gets banned, and a price that is
    // not a number.
    writeFile(dir_.file("items.txt"), text::utf8ToGbk("手表 男||111||35.00||http://a/1\r\n"
                                                      "高仿包||222||99||http://a/2\r\n"
                                                      "旧款||333||abc||http://a/3\r\n"));
  }

  // Replaces the options of an earlier call. A later cli call sees the change because it starts a
  // new process.
  void options(const std::string& utf8) { writeFile(dir_.file("options.ini"), text::utf8ToGbk(utf8)); }

  testing::ProgramRun cli(std::vector<std::string> args) {
    std::vector<std::string> argv = {testing::builtProgram("fenlio-cli"), "--deploy", dir_.file("deploy.ini"),
                                     "--options", dir_.file("options.ini")};
    argv.insert(argv.end(), args.begin(), args.end());
    const long pid = testing::startProgram(argv, dir_.file("out"), dir_.file("err"));
    return testing::finishProgram(pid, dir_.file("out"), dir_.file("err"));
  }

  testing::TempDir dir_;
};

TEST_F(RulesCommand, MapAppliesTheRulesAndRefusesABannedAnswerWithStatusSix) {
  options("[PRICE_RULE]\r\non=真\r\ntiers=0-50:*2+5;50-:*1.1\r\nending=99\r\n[WORD_DELETE]\r\n1=男\r\n");
  testing::ProgramRun r = cli({"map", "--layout", "5", "--id", "1", dir_.file("answer.xml")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string row = text::gbkToUtf8(r.out);
  EXPECT_EQ(row.rfind("\"手表 \",", 0), 0U) << row;
  EXPECT_NE(row.find(",75.99,"), std::string::npos) << row;
  EXPECT_NE(row.find("66.99:2::;"), std::string::npos) << row;

  options("[WORD_BANNED]\r\n1=高仿\r\n");
  r = cli({"map", "--layout", "5", "--id", "1", dir_.file("answer.xml"), "--out", dir_.file("row.csv")});
  EXPECT_EQ(r.status, 6);
  EXPECT_NE(r.err.find("含有屏蔽词「高仿」"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ID 1"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(testing::fsPath(dir_.file("row.csv"))));
}

TEST_F(RulesCommand, PreviewPrintsOneTabSeparatedLineARow) {
  options(
      "[PRICE_RULE]\r\non=真\r\ntiers=0-50:*2+5\r\nending=99\r\n"
      "[WORD_REPLACE]\r\n1=手表\r\nto1=腕表\r\n[WORD_BANNED]\r\n1=高仿\r\n");
  const testing::ProgramRun r = cli({"preview", "--list", dir_.file("items.txt")});
  ASSERT_EQ(r.status, 0) << r.err;
  // Compared without conversion, since the preview prints UTF-8 with plain line feeds where map
  // prints GBK. The banned row shows "-" for its price and the word in place of its name.
  EXPECT_EQ(r.out,
            "111\t35.00\t75.99\t腕表 男\n"
            "222\t99\t-\t屏蔽：高仿\n"
            "333\tabc\tabc\t旧款\n");
  EXPECT_NE(r.err.find("333"), std::string::npos) << r.err;  // the kept price is named
}

TEST_F(RulesCommand, AnOptionsFileWithRulesThatDoNotHoldIsRefusedNamingSectionAndKey) {
  std::string manyWords = "[WORD_BANNED]\r\n";
  for (int i = 1; i <= 10000; ++i) manyWords += std::to_string(i) + "=词" + std::to_string(i) + "\r\n";
  struct Case {
    std::string options;
    const char* named;
  } cases[] = {
      {"[PRICE_RULE]\r\non=真\r\ntiers=0-50:*2;abc\r\n", "[PRICE_RULE] tiers："},
      {"[PRICE_RULE]\r\nending=9x\r\n", "[PRICE_RULE] ending："},
      {"[PRICE_RULE]\r\nmin=-3\r\n", "[PRICE_RULE] min："},
      {"[WORD_REPLACE]\r\n1=a=>b\r\nto1=c\r\n", "[WORD_REPLACE] 1："},
      {manyWords, "[WORD_BANNED] 501："},
      // Longer than the file reads back: named, not used cut.
      {"[WORD_BANNED]\r\n1=ok\r\n2=" + std::string(10240, 'w') + "\r\n", "[WORD_BANNED] 2：屏蔽词第 2 条"},
      {"[REPLACE]\r\n1=" + std::string(10240, 'w') + "\r\n", "[REPLACE] 1 的内容太长"},
  };
  for (const Case& c : cases) {
    options(c.options);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"preview", "--list", dir_.file("items.txt")},
          std::vector<std::string>{"map", "--layout", "5", "--id", "1", dir_.file("answer.xml")},
          std::vector<std::string>{"generate", "--list", dir_.file("items.txt"), "--out", dir_.file("p.csv")}}) {
      const testing::ProgramRun r = cli(args);
      EXPECT_EQ(r.status, 2) << args[0] << " " << c.named << r.err;
      EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_LT(r.err.size(), 400U) << args[0];
      EXPECT_EQ(r.out, "") << args[0];
    }
  }
  EXPECT_FALSE(std::filesystem::exists(testing::fsPath(dir_.file("p.csv"))));
}

}  // namespace
}  // namespace fenlio::rules
