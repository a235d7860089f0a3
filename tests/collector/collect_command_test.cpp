// fenlio-cli collect, run as a program against the simulator.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>

#include "base/text.h"
#include "support/simfixture.h"

namespace fenlio::collector {
namespace {

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

class CollectCommand : public fenlio::testing::SimFixture {
 protected:
  CliRun run(const std::string& args) {
    const std::string out = temp().file("out.txt");
    const std::string err = temp().file("err.txt");
    const std::string command = std::string(FENLIO_BIN_DIR) + "/fenlio-cli --deploy '" + deployFile() + "' collect " +
                                args + " >'" + out + "' 2>'" + err + "'";
    const int raw = std::system(command.c_str());
    CliRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = fenlio::testing::readFile(out);
    r.err = fenlio::testing::readFile(err);
    return r;
  }
  std::string quoted(const std::string& s) { return "'" + s + "'"; }
};

TEST_F(CollectCommand, AShopIsAppendedToTheListFile) {
  const std::string list = temp().file("items.txt");
  // A row already there, its line not ended: it stays byte for byte.
  const std::string before = text::utf8ToGbk("旧的||1||2.00||http://x/item.htm?id=1");
  fenlio::testing::writeFile(list, before);
  const CliRun r = run("--mode shop " + quoted(sim().url("shop1", "/")) + " --list " + quoted(list));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "collect: 20 rows added to " + list + "\n");
  EXPECT_NE(r.err.find("  宝贝下载完成 【共提取了：  20  个宝贝】"), std::string::npos) << r.err;
  const std::string bytes = fenlio::testing::readFile(list);
  ASSERT_EQ(bytes.rfind(before + "\r\n", 0), 0u);
  const std::string added = text::gbkToUtf8(bytes.substr(before.size() + 2));
  const auto lines = text::splitAll(added, "\r\n");
  ASSERT_EQ(lines.size(), 20u);
  const auto fields = text::splitAll(lines[0], "||");
  ASSERT_EQ(fields.size(), 4u);  // name, id, price, address
  EXPECT_EQ(fields[1].substr(0, 3), "100");
  EXPECT_EQ(fields[3], "http://" + deployment().item_host + "/item.htm?id=" + fields[1]);
}

TEST_F(CollectCommand, OneItemAndTheChineseModeNames) {
  const std::string list = temp().file("new/items.txt");
  ASSERT_EQ(::mkdir(temp().file("new").c_str(), 0755), 0);
  const CliRun r =
      run("--mode 单品 " + quoted(sim().url("detail", "/item.htm?id=1000002")) + " --list " + quoted(list));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "collect: 1 row added to " + list + "\n");
  EXPECT_EQ(text::gbkToUtf8(fenlio::testing::readFile(list)),
            "正品 头层牛皮男士商务皮带 自动扣腰带 送礼盒-天猫Tmall.com||1000002||||" +
                sim().url("detail", "/item.htm?id=1000002") + "\r\n");
}

TEST_F(CollectCommand, NoRowsLeavesTheFileAlone) {
  const std::string list = temp().file("items.txt");
  const std::pair<std::string, std::string> cases[] = {
      {"shop", sim().url("shophostile", "/")},                 // recognised, nothing listed
      {"category", sim().url("shop1", "/search.htm?scid=1")},  // no category key
      {"item", sim().url("item", "/item.htm?id=42")},          // no such item
  };
  for (const auto& [mode, address] : cases) {
    const CliRun r = run("--mode " + mode + " " + quoted(address) + " --list " + quoted(list));
    EXPECT_EQ(r.status, 4) << address << "\n" << r.err;
    EXPECT_EQ(r.out, "collect: no rows added to " + list + "\n");
  }
  struct stat info {};
  EXPECT_NE(::stat(list.c_str(), &info), 0) << "no file is created for no rows";
}

TEST_F(CollectCommand, BadArguments) {
  const std::string list = quoted(temp().file("items.txt"));
  const std::string shop = quoted(sim().url("shop1", "/"));
  const std::pair<std::string, std::string> cases[] = {
      {shop + " --list " + list, "--mode"},
      {"--mode store " + shop + " --list " + list, "store"},
      {"--mode shop " + shop, "--list"},
      {"--mode shop --list " + list, "no ADDRESS"},
      {"--mode shop " + shop + " " + shop + " --list " + list, "more than one address"},
      {"--mode shop ' ' --list " + list, "blank"},
      {"--mode shop " + shop + " --list " + quoted(temp().path()), temp().path()},
      {"--mode shop " + shop + " --list " + quoted(temp().file("none/items.txt")), "none"},
      {"--mode shop " + shop + " --list " + list + " --fast", "--fast"},
  };
  for (const auto& [args, named] : cases) {
    const CliRun r = run(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.err.find(named), std::string::npos) << args << "\n" << r.err;
  }
  EXPECT_EQ(sim().requestCount(), 0) << "bad arguments read no page";
}

}  // namespace
}  // namespace fenlio::collector
