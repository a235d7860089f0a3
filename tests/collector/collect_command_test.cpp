// fenlio-cli collect, run as a program against the simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "base/text.h"
#include "platform/files.h"
#include "support/program_run.h"
#include "support/seller_text.h"
#include "support/simfixture.h"
#include "support/test_system.h"
#include "support/xlsx_reader.h"

namespace fenlio::collector {
namespace {

// What one finished run of the program left behind. The status stays -1 when there was no normal
// exit, a value none of the tests expects, so such a run cannot pass for a success or for a
// refusal.
struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

class CollectCommand : public fenlio::testing::SimFixture {
 protected:
  CliRun run(const std::string& args) { return runCli("--deploy '" + deployFile() + "' collect " + args); }
  // `line` follows the program's name; `environment` goes before it.
  CliRun runCli(const std::string& line, const std::string& environment = "") {
    const std::string out = temp().file("out.txt");
    const std::string err = temp().file("err.txt");
    const fenlio::testing::ProgramRun run = fenlio::testing::runProgramLine("fenlio-cli", line, out, err, environment);
    return CliRun{run.status, run.out, run.err};
  }
  std::string quoted(const std::string& s) { return "'" + s + "'"; }
};

TEST_F(CollectCommand, AShopIsAddedToTheWholeListAndEveryByteOfTheFileStays) {
  const std::string list = temp().file("items.txt");
  // Two rows (the first with leading blanks), a note, a line of three fields,
  // a last line without line end, and bytes after a NUL that reading ignores.
  const std::string head = text::utf8ToGbk(
      "  旧的||1||2.00||http://x/item.htm?id=1\r\n# 备注\r\na||b||c\r\n旧二||2||3.00||http://x/item.htm?id=2");
  const std::string tail = std::string("\0", 1) + "after NUL\r\n";
  fenlio::testing::writeFile(list, head + tail);
  // What a collect killed in the middle of its write left.
  const std::string stale = list + ".tmp" + std::to_string(fenlio::testing::endedProcessId()) + "_0";
  fenlio::testing::writeFile(stale, "half");

  const CliRun r = run("--mode shop " + quoted(sim().url("shop1", "/")) + " --list " + quoted(list));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "collect: 20 个宝贝已加入 " + list + "\n");
  // The counts are those of the whole list, as the window shows them.
  EXPECT_NE(r.err.find("  宝贝下载完成 【共提取了：  22  个宝贝】"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("有 2 行不是"), std::string::npos) << r.err;
  // The line after the NUL stays unread, and the user is told.
  EXPECT_NE(r.err.find("宝贝加在了 " + list + " 中的 NUL 字节之前；它后面的 1 行没有读取"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("临时文件：" + stale), std::string::npos) << r.err;

  const std::string bytes = fenlio::testing::readFile(list);
  ASSERT_EQ(bytes.rfind(head + "\r\n", 0), 0u);
  ASSERT_GE(bytes.size(), head.size() + 2 + tail.size());
  EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);
  const std::string added =
      text::gbkToUtf8(bytes.substr(head.size() + 2, bytes.size() - head.size() - 2 - tail.size()));
  ASSERT_EQ(added.substr(added.size() - 2), "\r\n");
  const auto lines = text::splitAll(added.substr(0, added.size() - 2), "\r\n");
  ASSERT_EQ(lines.size(), 20u);
  const auto fields = text::splitAll(lines[0], "||");
  ASSERT_EQ(fields.size(), 4u);  // name, id, price, address
  EXPECT_EQ(fields[1].substr(0, 3), "100");
  EXPECT_EQ(fields[3], "http://" + deployment().item_host + "/item.htm?id=" + fields[1]);
  EXPECT_FALSE(std::filesystem::exists(testing::fsPath(stale)));
}

TEST_F(CollectCommand, OneItemAndTheChineseModeNames) {
  const std::string list = temp().file("new/items.txt");
  ASSERT_TRUE(std::filesystem::create_directory(platform::pathFromUtf8(temp().file("new"))));
  const CliRun r =
      run("--mode 单品 " + quoted(sim().url("detail", "/item.htm?id=1000002")) + " --list " + quoted(list));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "collect: 1 个宝贝已加入 " + list + "\n");
  EXPECT_EQ(text::gbkToUtf8(fenlio::testing::readFile(list)),
            "正品 头层牛皮男士商务皮带 自动扣腰带 送礼盒-天猫Tmall.com||1000002||||" +
                sim().url("detail", "/item.htm?id=1000002") + "\r\n");
}

TEST_F(CollectCommand, NoRowsLeavesTheFileAlone) {
  const std::string list = temp().file("items.txt");
  struct Case {
    std::string mode;
    std::string address;
    bool refused;
  };
  const Case cases[] = {
      {"shop", sim().url("shophostile", "/"), false},                // recognised, nothing listed
      {"category", sim().url("shop1", "/search.htm?scid=1"), true},  // no category key
      {"item", sim().url("item", "/item.htm?id=42"), true},          // no such item
  };
  for (const auto& [mode, address, refused] : cases) {
    const CliRun r = run("--mode " + mode + " " + quoted(address) + " --list " + quoted(list));
    EXPECT_EQ(r.status, 4) << address << "\n" << r.err;
    // The same line as for rows added, the count 0: one pattern for scripts.
    EXPECT_EQ(r.out, "collect: 0 个宝贝已加入 " + list + "\n");
    EXPECT_EQ(fenlio::testing::englishWordIn(r.out, {"collect", list}), "") << r.out;
    // A refused address says why, and no counts after it; a crawl that found nothing counts.
    EXPECT_EQ(r.err.find("新宝贝：") == std::string::npos, refused) << address << "\n" << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(platform::pathFromUtf8(list))) << "no file is created for no rows";
}

TEST_F(CollectCommand, BadArguments) {
  const std::string list = quoted(temp().file("items.txt"));
  const std::string shop = quoted(sim().url("shop1", "/"));
  // A file far too big for a list (sparse: it takes no disk).
  const std::string big = temp().file("big.txt");
  fenlio::testing::writeFile(big, "");
  std::filesystem::resize_file(testing::fsPath(big), 65 << 20);
  const std::pair<std::string, std::string> cases[] = {
      {shop + " --list " + list, "--mode"},
      {"--mode store " + shop + " --list " + list, "store"},
      {"--mode shop " + shop, "--list"},
      {"--mode shop --list " + list, "请给出要采集的地址"},
      {"--mode shop " + shop + " " + shop + " --list " + list, "只能给出一个地址"},
      {"--mode shop ' ' --list " + list, "地址是空的"},
      {"--mode shop " + shop + " --list " + quoted(temp().path()), temp().path()},
      {"--mode shop " + shop + " --list " + quoted(temp().file("none/items.txt")), "none"},
      {"--mode shop " + shop + " --list " + list + " --fast", "--fast"},
      // a device, which a write would replace
      {"--mode shop " + shop + " --list " + quoted(fenlio::testing::nullDevice()), fenlio::testing::nullDevice()},
      {"--mode shop " + shop + " --list " + quoted(big), "大于 64 MiB，宝贝列表文件不会这么大"},
  };
  for (const auto& [args, named] : cases) {
    const CliRun r = run(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.err.find(named), std::string::npos) << args << "\n" << r.err;
  }
  EXPECT_EQ(sim().requestCount(), 0) << "bad arguments read no page";
}

// Folders, pipes and devices where a file is read end with one line and
// status 2, never a crash and never a wait: none is taken for an empty file.
// The spreadsheet copy of a collected list, into a folder whose name holds
// Chinese characters and blanks: every row in the list's order, as text.
TEST_F(CollectCommand, ExportXlsWritesTheCollectedListAsAWorkbook) {
  const std::string folder = temp().file("宝贝 表格");
  ASSERT_TRUE(std::filesystem::create_directory(platform::pathFromUtf8(folder)));
  const std::string list = folder + "/items.txt";
  ASSERT_EQ(run("--mode shop " + quoted(sim().url("shop1", "/")) + " --list " + quoted(list)).status, 0);
  const std::string workbook = folder + "/列表 副本.xlsx";

  const CliRun r = runCli("export-xls " + quoted(list) + " --out " + quoted(workbook));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, workbook + "\n");
  EXPECT_NE(r.err.find("宝贝列表：20 个宝贝"), std::string::npos) << r.err;

  std::string error;
  const auto sheets = fenlio::testing::readWorkbook(workbook, error);
  ASSERT_EQ(sheets.size(), 1u) << error;
  const auto lines = text::splitAll(text::gbkToUtf8(fenlio::testing::readFile(list)), "\r\n");
  ASSERT_EQ(sheets[0].rows.size(), 21u);
  EXPECT_EQ(sheets[0].rows[0][0].text, "宝贝名称");
  for (std::size_t i = 0; i < 20; ++i) {
    const auto fields = text::splitAll(lines[i], "||");  // name, id, price, address
    ASSERT_EQ(fields.size(), 4u);
    ASSERT_EQ(sheets[0].rows[i + 1].size(), 3u) << "row " << i + 2;
    EXPECT_EQ(sheets[0].rows[i + 1][0].text, fields[0]) << "row " << i + 2;
    EXPECT_EQ(sheets[0].rows[i + 1][1].text, fields[2]) << "row " << i + 2;
    EXPECT_EQ(sheets[0].rows[i + 1][2].text, fields[3]) << "row " << i + 2;
  }
}

// And no page is read.
TEST_F(CollectCommand, FoldersPipesAndDevicesGivenAsInputsAreRefusedInOneLine) {
  const std::string dir = quoted(temp().path());
  const std::string fifoPath = temp().file("fifo");
  // Windows has no pipe in the folder tree: its rows are left out there.
  const bool pipes = fenlio::testing::makeNamedPipe(fifoPath);
  const std::string fifo = quoted(fifoPath);
  const std::string device = quoted(fenlio::testing::nullDevice());
  const std::string list = quoted(temp().file("items.txt"));
  const std::string collect = "collect --mode shop " + quoted(sim().url("shop1", "/")) + " --list " + list;
  const std::string deploy = "--deploy " + quoted(deployFile()) + " ";
  // The deployment with its certificate file replaced.
  const auto deployWithCa = [&](const std::string& name, const std::string& caFile) {
    std::string text = fenlio::testing::readFile(deployFile());
    const std::size_t services = text.find("[services]");
    text.insert(text.find('\n', services) + 1, "ca_file=" + caFile + "\r\n");
    fenlio::testing::writeFile(temp().file(name), text);
    return quoted(temp().file(name));
  };
  struct Case {
    std::string environment;
    std::string line;
    std::string says;
  };
  const Case cases[] = {
      {"", "--options " + dir + " " + deploy + collect, "这是一个文件夹"},
      {"", "--options " + device + " " + deploy + collect, "这是一个设备"},
      {"", "--options " + fifo + " " + deploy + collect, "这是一个管道"},
      {"", "--deploy " + dir + " " + collect, "这是一个文件夹"},
      {"FENLIO_DEPLOY=" + device, collect, "这是一个设备"},
      {"FENLIO_DEPLOY=" + fifo, collect, "这是一个管道"},
      {"FENLIO_DEPLOY=" + dir, collect, "这是一个文件夹"},
      {"", "--deploy " + deployWithCa("zero.ini", fenlio::testing::nullDevice()) + " " + collect,
       "ca_file 的证书文件无法读取"},
      {"", "--deploy " + deployWithCa("fifo.ini", fifoPath) + " " + collect, "这是一个管道"},
      {"", deploy + "collect --mode shop " + quoted(sim().url("shop1", "/")) + " --list " + fifo, "这不是普通文件"},
      {"", deploy + "map --id 1 " + dir, "这是一个文件夹"},
      {"", deploy + "map --id 1 " + device, "这是一个设备"},
      {"", deploy + "map --id 1 " + fifo, "这是一个管道"},
      {"", "export-xls " + dir, "这是一个文件夹"},
      {"", "export-xls " + device, "这是一个设备"},
      {"", "export-xls " + fifo, "这是一个管道"},
      {"", deploy + "generate --list " + fifo + " --out " + quoted(temp().file("p.csv")), "这是一个管道"},
  };
  for (const Case& c : cases) {
    if (!pipes && c.says.find("管道") != std::string::npos) continue;
    if (!pipes && c.line.find(fifo) != std::string::npos) continue;
    const CliRun r = runCli(c.line, c.environment);
    EXPECT_EQ(r.status, 2) << c.line;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.line << "\n" << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.line << "\n" << r.err;
    // A seller's line: Chinese but for the command, its options and the files it names.
    EXPECT_EQ(
        fenlio::testing::englishWordIn(
            r.err, {temp().file("fifo.ini"), temp().file("zero.ini"), temp().file("items.txt"), temp().file("p.csv"),
                    fifoPath, deployFile(), temp().path(), fenlio::testing::nullDevice(), "fenlio-cli", "collect",
                    "map", "export-xls", "generate", "--options", "--deploy", "[services]", "ca_file"}),
        "")
        << r.err;
  }
  EXPECT_EQ(sim().requestCount(), 0);
}

// Over https the command trusts the authority the deployment names, as the
// window does, and a pasted prefix before the address does no harm.
class CollectOverHttps : public CollectCommand {
 protected:
  sim::SimOptions simOptions() const override {
    // Starts from the base fixture's options, so the simulator differs from the other tests only
    // in the two https settings.
    sim::SimOptions o = CollectCommand::simOptions();
    o.https = true;
    o.httpsAddresses = true;
    return o;
  }
};

TEST_F(CollectOverHttps, AShopIsReadThroughTheDeploymentsAuthority) {
  const std::string deploy = temp().file("tls-deploy.ini");
  fenlio::testing::writeFile(
      deploy, sim::tlsDeployIniFor(sim().tlsPort(), sim().options().keyRotation, sim().options().secretRotation,
                                   sim().options().dataDir + "/tls/ca.pem"));
  const std::string list = temp().file("items.txt");
  const std::string shop = "https://shop1.fenlio.localhost:" + std::to_string(sim().tlsPort()) + "/";
  const CliRun r = runCli("--deploy " + quoted(deploy) + " collect --mode shop " + quoted("看这家店 " + shop) +
                          " --list " + quoted(list));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "collect: 20 个宝贝已加入 " + list + "\n");
}

}  // namespace
}  // namespace fenlio::collector
