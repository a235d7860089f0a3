// fenlio-cli map, run as a user runs it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/text.h"
#include "engine/data_package.h"
#include "engine/engine_fixtures.h"
#include "support/program_run.h"
#include "support/tempdir.h"

namespace fenlio::engine {
namespace {

using testing::fixturePath;
using testing::readFile;
using testing::writeFile;

// Runs the real program once or more per test and checks its exit status, output files and
// messages. SetUp gives each test its own directory with a deploy file and an options file, and
// run() adds both to the command line. Output goes to two files that out() and err() read back, so
// they are called after run() and show the latest run. Rows come out in GBK while expectations are
// written in UTF-8, so one side is converted before comparing.
class MapCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(dir_.file("deploy.ini"),
              "[services]\n"
              "credential_base=http://cred.fenlio.localhost:1/c\n"
              "gateway=http://gw.fenlio.localhost:1\n"
              "item_host=item.fenlio.localhost:1\n"
              "mall_item_host=detail.example.test\n"
              "help_page=http://help.fenlio.localhost:1/h\n"
              "failed_help_page=http://help.fenlio.localhost:1/f\n"
              "[credentials]\n"
              "key_rotation=3\n"
              "secret_rotation=11\n");
    options_ = dir_.file("options.ini");
    // Layout 5 is the starting setting, so a test that expects layout 4 must pass --layout 4 or
    // rewrite this file.
    writeOptions("[SAVE]\r\ntype=5\r\n");
  }

  // Literals here are UTF-8 but the options file is GBK, so a value such as 真 has to be converted
  // before the program reads it.
  void writeOptions(const std::string& utf8) { writeFile(options_, text::utf8ToGbk(utf8)); }

  // Runs fenlio-cli with the arguments; standard output and error land in files.
  int run(const std::string& arguments) {
    // The command is one string, so paths stand in single quotes; callers quote the paths in their
    // arguments the same way.
    return fenlio::testing::runProgramLine("fenlio-cli",
                                           "--deploy '" + dir_.file("deploy.ini") + "' --options '" + options_ +
                                               "' " + arguments,
                                           dir_.file("stdout"), dir_.file("stderr"))
        .status;
  }
  std::string out() { return readFile(dir_.file("stdout")); }
  std::string err() { return readFile(dir_.file("stderr")); }

  fenlio::testing::TempDir dir_;
  std::string options_;
};

TEST_F(MapCommand, WritesTheRowInPackageBytes) {
  const std::string answer = "'" + fixturePath("item_gbk.xml") + "'";
  ASSERT_EQ(run("map --layout 4 --id 123456789 " + answer + " --header --out '" + dir_.file("row.csv") + "'"), 0)
      << err();
  // The whole file is compared byte for byte, so a change in the encoding, the line ends or the
  // order of header and row fails here.
  EXPECT_EQ(readFile(dir_.file("row.csv")), text::utf8ToGbk(DataPackage::header(4) + testing::kGbkItemRow4));
  EXPECT_EQ(out(), "");

  // To standard output, without the header.
  ASSERT_EQ(run("map --layout 5 --id 123456789 " + answer), 0) << err();
  EXPECT_EQ(out(), text::utf8ToGbk(testing::kGbkItemRow5));
  // The mapping's progress goes to the log on standard error.
  EXPECT_NE(err().find("线程：1  成功获取 第：1/1  个宝贝   描述信息！"), std::string::npos) << err();
}

TEST_F(MapCommand, SettingsComeFromTheOptionsFile) {
  writeOptions("[PR_INFO]\r\np_type=真\r\nprice=110\r\nn_type=真\r\nnum=9\r\n[SAVE]\r\ntype=4\r\n");
  // Layout 4 from the file; price and stock adjusted.
  ASSERT_EQ(run("map --id 77 '" + fixturePath("item_utf8.xml") + "'"), 0) << err();
  const std::string row = text::gbkToUtf8(out());
  EXPECT_TRUE(text::startsWith(row, "\"Tom's   夏季 T恤\",162104,\"\",0,\"\",\"\",\"1\",38.5,0,7,,1,")) << row;
  // The --id value must appear three times: quoted, bare, and inside the address built on
  // mall_item_host from the deploy file.
  EXPECT_TRUE(text::endsWith(row, ",\"77\",77,\"http://detail.example.test/item.htm?id=77&\"\r\n")) << row;
  // --layout wins over the file.
  ASSERT_EQ(run("map --layout 5 --id 77 '" + fixturePath("item_utf8.xml") + "'"), 0) << err();
  // The layouts differ within this prefix: the fourth column goes from 0 to 1, the seventh loses
  // its quotes, and the twelfth goes from 1 to 2.
  EXPECT_TRUE(text::startsWith(text::gbkToUtf8(out()), "\"Tom's   夏季 T恤\",162104,\"\",1,\"\",\"\",1,38.5,0,7,,2,"));
}

// Binary data given as --options reads as no settings: the defaults apply,
// and the log says so instead of passing it off as the user's settings.
TEST_F(MapCommand, AnOptionsFileWithoutSettingsIsSaid) {
  // The length is explicit because the data holds zero bytes; without it the string would end
  // after the first 8 of its 16 bytes.
  writeFile(options_, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  ASSERT_EQ(run("map --layout 5 --id 77 '" + fixturePath("item_utf8.xml") + "'"), 0) << err();
  EXPECT_NE(err().find("配置文件中没有任何设置，使用默认设置：" + options_), std::string::npos) << err();
  // The same command with real settings must not log the message, which proves that it depends on
  // the file's content.
  writeOptions("[SAVE]\r\ntype=5\r\n");
  ASSERT_EQ(run("map --layout 5 --id 77 '" + fixturePath("item_utf8.xml") + "'"), 0) << err();
  EXPECT_EQ(err().find("配置文件中没有任何设置"), std::string::npos) << err();
}

TEST_F(MapCommand, AnErrorAnswerGivesNoRow) {
  // An error answer still exits with 0, and the header asked for is written with no row after it.
  ASSERT_EQ(run("map --layout 5 --id 1 --header '" + fixturePath("error.xml") + "'"), 0) << err();
  EXPECT_EQ(out(), text::utf8ToGbk(DataPackage::header(5)));
  EXPECT_NE(err().find("Invalid session"), std::string::npos) << err();
}

TEST_F(MapCommand, BadArguments) {
  const std::string answer = "'" + fixturePath("item_gbk.xml") + "'";
  struct Case {
    std::string arguments;
    const char* named;  // what the error line must name
  };
  // Each case breaks one thing in an otherwise usable command. In the last, --id ends the line
  // without a value, so the error must name the option itself although the answer file is absent
  // too.
  const Case cases[] = {
      {"map --layout 4 --id 1 '" + dir_.file("missing.xml") + "'", "missing.xml"},
      {"map --layout 6 --id 1 " + answer, "--layout"},
      {"map --layout 4 " + answer, "--id"},
      {"map --layout 4 --id 1", "ANSWER.xml"},
      {"map --layout 4 --id 1 " + answer + " extra.xml", "extra.xml"},
      {"map --layout 4 --id 1 --fast " + answer, "--fast"},
      {"map --layout 4 --id 1 " + answer + " --out '" + dir_.file("no/such/dir/row.csv") + "'", "row.csv"},
      {"map --layout 4 --id", "--id"},
  };
  for (const auto& c : cases) {
    // Wrong options and files that cannot be read or written share exit status 2, and standard
    // output stays empty.
    EXPECT_EQ(run(c.arguments), 2) << c.arguments;
    const std::string e = err();
    EXPECT_NE(e.find(c.named), std::string::npos) << c.arguments << "\n" << e;
    EXPECT_EQ(out(), "") << c.arguments;
  }
}

}  // namespace
}  // namespace fenlio::engine
