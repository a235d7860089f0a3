// fenlio-cli generate, run as a program against the in-process simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "base/text.h"
#include "engine/csv_reader.h"
#include "engine/data_package.h"
#include "platform/process.h"
#include "run/package_lock.h"
#include "run/run_journal.h"
#include "support/program_run.h"
#include "support/seller_text.h"
#include "support/simfixture.h"
#include "support/test_system.h"

namespace fenlio::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readFile;
using testing::writeFile;

using Outcome = testing::ProgramRun;

class GenerateCommand : public testing::SimFixture {
 protected:
  // Starts the program with its output in files; returns the process id.
  long spawn(std::vector<std::string> args) {
    args.insert(args.begin(),
                {testing::builtProgram("fenlio-cli"), "--deploy", deployFile(), "--options", temp().file("options.ini")});
    return testing::startProgram(args, outFile(), errFile());
  }
  Outcome wait(long pid) { return testing::finishProgram(pid, outFile(), errFile()); }
  Outcome run(std::vector<std::string> args) { return wait(spawn(std::move(args))); }
  // The same for a second program running beside the first.
  Outcome runBeside(std::vector<std::string> args) {
    args.insert(args.begin(),
                {testing::builtProgram("fenlio-cli"), "--deploy", deployFile(), "--options", temp().file("options.ini")});
    const std::string out = temp().file("beside.out");
    const std::string err = temp().file("beside.err");
    return testing::finishProgram(testing::startProgram(args, out, err), out, err);
  }
  // Waits until a run holds the package (its lock file stands) and has
  // begun (its journal stands).
  void awaitHolder(const std::string& package) {
    auto begun = [&] { return fs::exists(testing::fsPath(packageLockPathFor(package))) && fs::exists(testing::fsPath(journalPathFor(package))); };
    for (int i = 0; i < 1000 && !begun(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(begun());
  }

  std::string outFile() { return temp().file("stdout.txt"); }
  std::string errFile() { return temp().file("stderr.txt"); }
  std::string listFile() { return temp().file("items.txt"); }
  std::string packageFile() { return temp().file("package.csv"); }

  // One list line in the file's own form.
  static std::string line(const std::string& name, const std::string& id) {
    // Four fields parted by "||", in GBK with a CRLF end. The price is fixed and the id also
    // closes the address, so two lines differ only in name and id.
    return text::utf8ToGbk(name + "||" + id + "||9.90||http://item.example/" + id + "\r\n");
  }
};

TEST_F(GenerateCommand, FailedRowsStayInTheListFileForTheNextRun) {
  writeFile(listFile(), line("一号", "1000001") + line("未知", "9999999") + line("二号", "1000002"));
  Outcome o = run({"generate", "--list", listFile(), "--out", packageFile()});
  EXPECT_EQ(o.status, 3) << o.err;
  EXPECT_NE(o.out.find("复制完成！ 下载总数： 3 成功下载： 2 下载失败： 1"), std::string::npos) << o.out;
  // The summary, the files it names and the retry's command line.
  EXPECT_EQ(testing::englishWordIn(o.out, {listFile(), temp().file("package"), temp().path(), ".csv",
                                           "fenlio-cli generate --list", "--out"}),
            "")
      << o.out;
  EXPECT_EQ(readFile(listFile()), line("未知", "9999999"));
  EXPECT_EQ(text::gbkToUtf8(readFile(packageFile())).rfind(DataPackage::header(5), 0), 0u);
  EXPECT_NE(o.err.find(" 文件写成功！"), std::string::npos);
  EXPECT_FALSE(fs::is_empty(testing::fsPath(temp().file("package"))));

  // Everything copied: exit 0 and an empty list file.
  writeFile(listFile(), line("三号", "1000003"));
  o = run({"generate", "--list", listFile(), "--out", temp().file("second.csv"), "--layout", "4"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(readFile(listFile()), "");
  EXPECT_EQ(text::gbkToUtf8(readFile(temp().file("second.csv"))).rfind(DataPackage::header(4), 0), 0u);

  // The list now empty: nothing to copy is no failure, and no package is made.
  o = run({"generate", "--list", listFile(), "--out", temp().file("third.csv")});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "宝贝列表文件中没有宝贝，没有复制，也没有写数据包：" + listFile() + "\n");
  EXPECT_EQ(testing::englishWordIn(o.out, {listFile()}), "") << o.out;
  EXPECT_FALSE(fs::exists(testing::fsPath(temp().file("third.csv"))));
}

// Names as a Chinese user gives them: the list, the package, its pictures
// and the record in a folder with Chinese characters and a blank.
TEST_F(GenerateCommand, ChineseFolderAndFileNamesWork) {
  const std::string folder = temp().file("我的 数据包");
  fs::create_directory(testing::fsPath(folder));
  const std::string list = folder + "/宝贝列表.txt";
  const std::string package = folder + "/数据包.csv";
  const std::string record = folder + "/记录.db";
  writeFile(list, line("一号", "1000001") + line("未知", "9999999"));
  const Outcome o = run({"--store", record, "generate", "--list", list, "--out", package});
  EXPECT_EQ(o.status, 3) << o.err;
  EXPECT_EQ(readFile(list), line("未知", "9999999"));
  EXPECT_EQ(text::gbkToUtf8(readFile(package)).rfind(DataPackage::header(5), 0), 0u);
  EXPECT_FALSE(fs::is_empty(testing::fsPath(folder + "/数据包")));
  EXPECT_TRUE(fs::is_regular_file(testing::fsPath(record)));
  EXPECT_NE(o.out.find(package), std::string::npos) << o.out;
  // Nothing went to a name in another code page beside them.
  EXPECT_TRUE(fs::is_regular_file(testing::fsPath(folder + "/数据包-报告.csv")));
  EXPECT_EQ(testing::namesIn(folder),
            (std::set<std::string>{"宝贝列表.txt", "数据包.csv", "数据包-报告.csv", "数据包", "记录.db"}));
}

TEST_F(GenerateCommand, BadArgumentsAndFilesExitWithTwo) {
  writeFile(listFile(), line("一号", "1000001"));
  struct Case {
    std::vector<std::string> args;
    std::string named;  // the thing the error line must name
  };
  const std::vector<Case> cases = {
      {{"generate", "--out", packageFile()}, "--list"},
      {{"generate", "--list", listFile()}, "--out"},
      {{"generate", "--list", listFile(), "--out", packageFile(), "--layout", "6"}, "--layout"},
      {{"generate", "--list", temp().file("missing.txt"), "--out", packageFile()}, "missing.txt"},
      {{"generate", "--list", listFile(), "--out", temp().file("no/such/dir/p.csv")}, "no/such/dir"},
      {{"generate", "--list", listFile(), "--out", temp().path() + "/.csv"}, "--out"},
      {{"generate", "--list", listFile(), "--out", packageFile(), "extra"}, "extra"},
  };
  for (const auto& c : cases) {
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 2) << c.named;
    EXPECT_NE(o.err.find(c.named), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  }
  EXPECT_FALSE(fs::exists(testing::fsPath(packageFile())));
  EXPECT_EQ(readFile(listFile()), line("一号", "1000001"));

  // Too many rows: the list is what must change, so the list is named.
  std::string many;
  for (int i = 0; i < 1001; ++i) many += line("多", std::to_string(1000001 + i % 20));
  writeFile(temp().file("many.txt"), many);
  Outcome o = run({"generate", "--list", temp().file("many.txt"), "--out", packageFile()});
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("--list " + temp().file("many.txt")), std::string::npos) << o.err;
  EXPECT_EQ(readFile(temp().file("many.txt")), many);

  sim().setPairCount(0);
  o = run({"generate", "--list", listFile(), "--out", packageFile()});
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("取得凭据"), std::string::npos) << o.err;
}

// The item ids of a layout 5 package, in its order, read as any CSV reader reads it.
std::vector<std::string> packageIds(const std::string& path, std::vector<testing::CsvRecord>* records = nullptr) {
  // The first three records are headings, so items begin at index 3. An item has 48 fields with
  // its id at index 36; a record of any other width gives "?", which makes the comparison fail
  // instead of reading past the end.
  std::vector<testing::CsvRecord> rows;
  EXPECT_TRUE(testing::readCsv(text::gbkToUtf8(readFile(path)), rows));
  std::vector<std::string> ids;
  for (std::size_t i = 3; i < rows.size(); ++i) ids.push_back(rows[i].size() == 48 ? rows[i][36] : "?");
  // Sorting makes the result independent of the order in which rows were finished, so expected
  // lists must be written in ascending order. The records handed back are not sorted and still
  // include the three headings.
  std::sort(ids.begin(), ids.end());
  if (records != nullptr) *records = rows;
  return ids;
}

TEST_F(GenerateCommand, OddListFilesLoseOnlyTheCopiedRowsLines) {
  const std::string one = line("一号", "1000001");
  const std::string two = line("二号", "1000002");
  const std::string unknown = line("未知", "9999999");
  const std::string utf8One = "一号||1000001||9.90||http://item.example/1000001\r\n";
  const std::string utf8Odd = "二号 皮带||1000002||9.90||http://item.example/1000002\r\n";
  struct Case {
    std::string name;
    std::string before;
    std::string after;  // the list file after the run
    std::vector<std::string> copied;
    int status;
    std::string said;  // on standard error
  };
  const std::vector<Case> cases = {
      {"notes",
       text::utf8ToGbk("# 我的备注\r\n") + one + text::utf8ToGbk("备注二\r\n") + unknown,
       text::utf8ToGbk("# 我的备注\r\n备注二\r\n") + unknown,
       {"1000001"},
       3,
       "有 2 行不是"},
      {"three and five fields",
       "a||1||2\r\n" + one + "a||1||2||3||4\r\n" + two,
       "a||1||2\r\na||1||2||3||4\r\n",
       {"1000001", "1000002"},
       0,
       "有 2 行不是"},
      // Rows never read were never copied: not all went, so 3.
      {"NUL ends the text",
       one + std::string("x\0y||1000003||1||u\r\n", 21) + two,
       std::string("x\0y||1000003||1||u\r\n", 21) + two,
       {"1000001"},
       3,
       "NUL 字节，它后面的 2 行没有读取"},
      {"Ctrl-Z ends the text", one + "\x1A" + two, "\x1A" + two, {"1000001"}, 3, "它后面的 1 行没有读取"},
      {"Ctrl-Z closing the file", one + "\x1A", "\x1A", {"1000001"}, 0, ""},
      {"last line without a line end", unknown + text::utf8ToGbk("尾||1000001||1||u"), unknown, {"1000001"}, 3, ""},
      // Read as GBK, the first row's last character takes a "|" with it.
      {"UTF-8", utf8One + utf8Odd, utf8One, {"1000002"}, 0, "UTF-8"},
      // Read as GBK the mark is part of the first row's line, and goes with it.
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + utf8Odd + utf8One, utf8One, {"1000002"}, 0, "有 1 行不是"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(listFile(), c.before);
    const std::string out = temp().file("odd" + std::to_string(++n) + ".csv");
    const Outcome o = run({"generate", "--list", listFile(), "--out", out});
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_EQ(readFile(listFile()), c.after);
    EXPECT_EQ(packageIds(out), c.copied);
    EXPECT_NE(o.err.find(c.said), std::string::npos) << o.err;
  }
}

// A run killed while it rewrote the list left the rewrite's temporary file:
// the next run removes it, and only one of a process that is gone.
TEST_F(GenerateCommand, TheListsTemporaryFileOfAKilledRunGoesAtTheNextRun) {
  writeFile(listFile(), line("一号", "1000001"));
  const std::string dead = listFile() + ".tmp999999999_3";
  const std::string alive = listFile() + ".tmp" + std::to_string(platform::processId()) + "_3";
  const std::string sellers = listFile() + ".tmp_old";
  for (const std::string& f : {dead, alive, sellers}) writeFile(f, line("半行", "1000002"));
  const Outcome o = run({"generate", "--list", listFile(), "--out", packageFile()});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("  已删除上次写入中断时留下的临时文件：" + dead + "\n"), std::string::npos) << o.err;
  EXPECT_FALSE(fs::exists(testing::fsPath(dead)));
  EXPECT_TRUE(fs::exists(testing::fsPath(alive)));
  EXPECT_TRUE(fs::exists(testing::fsPath(sellers)));
}

TEST_F(GenerateCommand, PackagesAreNeverReplacedSilently) {
  const std::string rows = line("一号", "1000001") + line("未知", "9999999");
  writeFile(listFile(), rows);
  writeFile(packageFile(), "an earlier package");
  // The package file, or the list file under another name, as --out.
  for (const std::string& out : {packageFile(), listFile(), temp().path() + "/./items.txt"}) {
    const Outcome o = run({"generate", "--list", listFile(), "--out", out});
    EXPECT_EQ(o.status, 2) << out;
    EXPECT_NE(o.err.find(out), std::string::npos) << o.err;
    // No request at all: the refusal comes before anything is fetched.
    EXPECT_EQ(sim().requestCount(), 0);
  }
  EXPECT_EQ(readFile(packageFile()), "an earlier package");
  EXPECT_EQ(readFile(listFile()), rows);

  // With --overwrite the same command goes through. Its 3 comes from the unknown item, not from
  // the earlier package.
  Outcome o = run({"generate", "--list", listFile(), "--out", packageFile(), "--overwrite"});
  EXPECT_EQ(o.status, 3) << o.err;
  EXPECT_EQ(packageIds(packageFile()), (std::vector<std::string>{"1000001"}));
  // The retry hint names a package that does not exist yet, and taking it
  // leaves the first package as it is.
  const std::string fresh = temp().file("package_2.csv");
  EXPECT_NE(o.out.find("--out " + fresh), std::string::npos) << o.out;
  // The first row left the list in the run before, so only the unknown one is tried again: status
  // 3 once more, and no items in the new package.
  o = run({"generate", "--list", listFile(), "--out", fresh});
  EXPECT_EQ(o.status, 3) << o.err;
  EXPECT_EQ(packageIds(packageFile()), (std::vector<std::string>{"1000001"}));
  EXPECT_EQ(packageIds(fresh), std::vector<std::string>{});
}

TEST_F(GenerateCommand, QuotedTitleAndPathReadBackAndNameTheFilesOnDisk) {
  // Windows' file names hold no '"': there a blank and a Chinese character
  // take its place in the names, and the address names the drive.
  const std::string mark = testing::quotesAllowedInNames() ? "\"" : " 号";
  std::ofstream(testing::fsPath(temp().file("options.ini")), std::ios::binary) << "[DL_PIC]\r\ndownload=" << text::utf8ToGbk("真") << "\r\n";
  writeFile(listFile(), line("笔记本包", "1000030"));
  fs::create_directory(testing::fsPath(temp().file("a" + mark + "b")));
  const std::string out = temp().file("a" + mark + "b/p" + mark + "q.csv");
  const Outcome o = run({"generate", "--list", listFile(), "--out", out});
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<testing::CsvRecord> rows;
  ASSERT_EQ(packageIds(out, &rows), (std::vector<std::string>{"1000030"}));
  EXPECT_EQ(rows[3][0], "14\" 笔记本包 防震内胆");
  // The description's picture now points at a file that is there.
  const std::string& desc = rows[3][20];
  const std::size_t at = desc.find("file://");
  ASSERT_NE(at, std::string::npos) << desc;
  std::string path = desc.substr(at + 7, desc.find('"', at) - at - 7);
  path = text::replaceAll(path, "%22", "\"");
  if (path.size() > 2 && path[0] == '/' && path[2] == ':') path.erase(0, 1);  // "file:///C:/..."
  EXPECT_TRUE(fs::is_regular_file(testing::fsPath(path))) << path;
  EXPECT_GT(fs::file_size(testing::fsPath(path)), 0u);
}

TEST_F(GenerateCommand, StoppingSignalsActAsStop) {
  sim().setLatencyMs(700);
  const std::string rows = line("一号", "1000001") + line("二号", "1000002") + line("三号", "1000003");
  auto gatewayCalls = [this] {
    int n = 0;
    for (const auto& l : sim().requestLog()) n += l.rfind("gw.", 0) == 0 ? 1 : 0;
    return n;
  };
  if (testing::deliverableStopSignals().empty()) GTEST_SKIP() << "no stop signal can be sent to a child here";
  for (const int signal : testing::deliverableStopSignals()) {
    SCOPED_TRACE(signal);
    writeFile(listFile(), rows);
    const int before = gatewayCalls();
    const long pid = spawn({"generate", "--list", listFile(), "--out", packageFile()});
    // Signal once the run is under way: gateway calls are waiting for answers.
    for (int i = 0; i < 1000 && gatewayCalls() == before; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GT(gatewayCalls(), before);
    testing::signalProcess(pid, signal);
    const Outcome o = wait(pid);
    EXPECT_EQ(o.status, 128 + signal) << o.err;
    EXPECT_FALSE(fs::exists(testing::fsPath(packageFile())));
    EXPECT_EQ(readFile(listFile()), rows);
    EXPECT_NE(o.err.find(" 停止；数据包没有写"), std::string::npos) << o.err;
  }
}

TEST_F(GenerateCommand, ASecondRunIntoAPackageUnderWayIsRefusedAtOnce) {
  // The first run must outlast three starts of the second: under wine on a
  // busy machine each start took over a second.
  sim().setLatencyMs(2500);
  const std::string rows = line("一号", "1000001") + line("二号", "1000002") + line("三号", "1000003");
  writeFile(listFile(), rows);
  const long first = spawn({"generate", "--list", listFile(), "--out", packageFile()});
  awaitHolder(packageFile());
  // Continuing its journal or discarding it: neither is another run's to do.
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--fresh"}, {"--overwrite"}}) {
    std::vector<std::string> args = {"generate", "--list", listFile(), "--out", packageFile()};
    args.insert(args.end(), extra.begin(), extra.end());
    const Outcome second = runBeside(args);
    EXPECT_EQ(second.status, 2) << second.err;
    EXPECT_NE(second.err.find(packageFile()), std::string::npos) << second.err;
    // In the window's words.
    EXPECT_NE(second.err.find("（fenlio-cli，进程 " + std::to_string(first) + "）正在生成数据包"), std::string::npos)
        << second.err;
    EXPECT_EQ(std::count(second.err.begin(), second.err.end(), '\n'), 1) << second.err;
    EXPECT_TRUE(fs::exists(testing::fsPath(journalPathFor(packageFile()))));
  }
  const Outcome o = wait(first);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(packageIds(packageFile()), (std::vector<std::string>{"1000001", "1000002", "1000003"}));
  EXPECT_EQ(readFile(listFile()), "");
  EXPECT_FALSE(fs::exists(testing::fsPath(packageLockPathFor(packageFile()))));

  // The other way round: another program (the window) holds the package.
  writeFile(listFile(), rows);
  auto held = PackageLock::acquire(temp().file("held.csv"));
  ASSERT_NE(held, nullptr);
  const Outcome refused = run({"generate", "--list", listFile(), "--out", temp().file("held.csv"), "--fresh"});
  EXPECT_EQ(refused.status, 2) << refused.err;
  EXPECT_NE(refused.err.find("进程 " + std::to_string(platform::processId())), std::string::npos) << refused.err;
  EXPECT_EQ(readFile(listFile()), rows);
  EXPECT_FALSE(fs::exists(testing::fsPath(temp().file("held.csv"))));
}

TEST_F(GenerateCommand, APackageThatAppearsDuringTheRunIsNotReplaced) {
  sim().setLatencyMs(700);
  const std::string rows = line("一号", "1000001") + line("二号", "1000002");
  writeFile(listFile(), rows);
  const long pid = spawn({"generate", "--list", listFile(), "--out", packageFile()});
  awaitHolder(packageFile());
  writeFile(packageFile(), "saved meanwhile by someone else");
  const Outcome o = wait(pid);
  EXPECT_EQ(o.status, 2) << o.err;
  EXPECT_NE(o.err.find("出现了一个文件"), std::string::npos) << o.err;
  EXPECT_EQ(readFile(packageFile()), "saved meanwhile by someone else");
  EXPECT_EQ(readFile(listFile()), rows);
  // What the run fetched is kept for the run that replaces that file.
  EXPECT_EQ(readJournalFile(journalPathFor(packageFile())).rows.size(), 2u);
  const Outcome again = run({"generate", "--list", listFile(), "--out", packageFile(), "--overwrite"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("取自断点记录： 2"), std::string::npos) << again.out;
}

TEST_F(GenerateCommand, AListReachedThroughALinkIsRewrittenWhereItIsWithItsMode) {
  if (!testing::symbolicLinksAllowed()) GTEST_SKIP() << "links and POSIX modes: not for a user on Windows";
  fs::create_directory(testing::fsPath(temp().file("real")));
  const std::string real = temp().file("real/items.txt");
  writeFile(real, line("一号", "1000001") + line("未知", "9999999"));
  ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
  fs::create_symlink(testing::fsPath(real), testing::fsPath(temp().file("link.txt")));
  const Outcome o = run({"generate", "--list", temp().file("link.txt"), "--out", packageFile()});
  EXPECT_EQ(o.status, 3) << o.err;
  EXPECT_TRUE(fs::is_symlink(testing::fsPath(temp().file("link.txt"))));
  EXPECT_EQ(readFile(real), line("未知", "9999999"));
  EXPECT_EQ(fs::status(testing::fsPath(real)).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Run again, the copied row is not copied twice.
  const Outcome again = run({"generate", "--list", temp().file("link.txt"), "--out", temp().file("again.csv")});
  EXPECT_EQ(packageIds(temp().file("again.csv")), std::vector<std::string>{});
}

}  // namespace
}  // namespace fenlio::engine
