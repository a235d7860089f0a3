// fenlio-cli generate and check-services against the simulator's allowance
// modes, run as programs beside each other on one record.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "base/text.h"
#include "platform/process.h"
#include "sim/allowance_modes.h"
#include "sim/catalogue.h"
#include "store/store.h"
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

// Runs the real command-line program as a child process. The options, the store and the item list
// keep their paths within one test, so a later program finds what an earlier one recorded and
// which rows it left.
class AllowanceCommand : public testing::SimFixture {
 protected:
  // Returns as soon as the child has started. Each child writes to the same out.txt and err.txt,
  // so wait for one before spawning the next, or their output mixes.
  long spawn(std::vector<std::string> args) {
    args.insert(args.begin(), {testing::builtProgram("fenlio-cli"), "--deploy", deployFile(), "--options",
                               temp().file("options.ini"), "--store", storeFile()});
    return testing::startProgram(args, temp().file("out.txt"), temp().file("err.txt"));
  }
  Outcome wait(long pid) { return testing::finishProgram(pid, temp().file("out.txt"), temp().file("err.txt")); }
  Outcome run(std::vector<std::string> args) { return wait(spawn(std::move(args))); }
  Outcome generate(const std::string& package) {
    return run({"generate", "--list", listFile(), "--out", temp().file(package)});
  }

  // A failed ASSERT in here ends only this helper; the test that called it goes on.
  void limits(const std::multimap<std::string, std::string>& given) {
    std::string error;
    ASSERT_TRUE(sim::setAllowanceModes(sim(), given, error)) << error;
  }


  // Writes rows as the program reads them: GBK, fields parted by "||", CR LF at the end. Row 1 has
  // ID 1000001, the next 1000002 and so on.
  void writeList(int rows) {
    std::string bytes;
    for (int i = 1; i <= rows; ++i) {
      const std::string id = std::to_string(1000000 + i);
      bytes += text::utf8ToGbk("宝贝" + std::to_string(i) + "||" + id + "||9.90||http://item.example/" + id + "\r\n");
    }
    writeFile(listFile(), bytes);
  }
  // Counts line ends, so a last line without CR LF would not be counted.
  int listLines() {
    const std::string bytes = readFile(listFile());
    int n = 0;
    for (std::size_t p = bytes.find("\r\n"); p != std::string::npos; p = bytes.find("\r\n", p + 2)) ++n;
    return n;
  }
  int gatewayCalls() {
    int n = 0;
    // Each comparison adds 1 or 0. Both parts must match, which leaves requests for pictures out
    // of the count.
    for (const auto& l : sim().requestLog()) n += l.rfind("gw.", 0) == 0 && l.find("/router/rest") != std::string::npos;
    return n;
  }

  std::string storeFile() { return temp().file("fenlio.db"); }
  std::string listFile() { return temp().file("items.txt"); }
};

TEST_F(AllowanceCommand, ASpentAllowanceExits75AndTheNextProgramKeepsToItsBan) {
  // Two credentials with two calls each give four items out of six, so two rows must stay in the
  // list.
  limits({{"per_day", "2"}});  // to Beijing midnight
  writeList(6);
  const Outcome first = generate("first.csv");
  EXPECT_EQ(first.status, 75) << first.err;
  EXPECT_NE(first.out.find("接口调用额度已用完：2 个宝贝留在列表中，"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("后可以继续"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("成功下载： 4 下载失败： 0"), std::string::npos) << first.out;
  EXPECT_TRUE(fs::exists(temp().file("first.csv")));
  EXPECT_EQ(listLines(), 2);

  // The gateway forgets its ban; the record does not.
  limits({});
  // With the simulator's limits lifted, a call would succeed. An unchanged count therefore proves
  // that the second program stopped because of the stored ban.
  const int calls = gatewayCalls();
  const Outcome second = generate("second.csv");
  EXPECT_EQ(second.status, 75) << second.err;
  EXPECT_EQ(gatewayCalls(), calls);
  EXPECT_EQ(listLines(), 2);

  const Outcome check = run({"check-services"});
  EXPECT_EQ(check.status, 0) << check.err;
  for (int i = 0; i < 2; ++i) {
    const std::string named = "凭据 " + std::to_string(i + 1) + "（" + sim::simCredential(i).appKey + "）：";
    const std::size_t at = check.out.find(named);
    ASSERT_NE(at, std::string::npos) << check.out;
    // Cuts out just this credential's line, so that the texts looked for below cannot be found in
    // the other credential's line.
    const std::string line = check.out.substr(at, check.out.find('\n', at) - at);
    EXPECT_NE(line.find("：今天已调用 "), std::string::npos) << line;
    EXPECT_NE(line.find(" 次，暂停使用到 "), std::string::npos) << line;
    EXPECT_EQ(testing::englishWordIn(line), "") << line;
  }
}

TEST_F(AllowanceCommand, ARecordWithoutItsBanTableIsRefusedBeforeAnyCall) {
  {
    // Opening the store creates the file with its tables. The block drops the store again before
    // SQLite opens the same file directly to remove one table.
    store::Error error;
    ASSERT_TRUE(store::Store::open(storeFile(), &error)) << error.message;
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(storeFile().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE allowance_bans", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  writeList(3);
  const std::string before = readFile(listFile());
  const Outcome o = generate("p.csv");
  // The error must name the store file, and the refusal must come before any gateway call and
  // leave the list byte for byte as it was.
  EXPECT_EQ(o.status, 2) << o.err;
  EXPECT_NE(o.err.find(storeFile()), std::string::npos) << o.err;
  EXPECT_EQ(gatewayCalls(), 0);
  EXPECT_EQ(readFile(listFile()), before);
}

TEST_F(AllowanceCommand, CtrlCDuringTheWaitStopsAndTheSameCommandThenFinishes) {
  const std::vector<int> signals = testing::deliverableStopSignals();
  if (std::find(signals.begin(), signals.end(), platform::kInterrupt) == signals.end()) {
    GTEST_SKIP() << "no stop signal can be sent to a child here";
  }
  // Two calls at most fit into each four-second "day", so five items force a wait in which every
  // credential is held.
  limits({{"per_day", "1"}, {"day_seconds", "4"}});
  writeList(5);
  const std::string before = readFile(listFile());
  const long pid = spawn({"generate", "--list", listFile(), "--out", temp().file("p.csv")});
  // Polls the child's error output for up to 10 seconds, so that the signal arrives during the
  // wait and not before it.
  for (int i = 0; i < 1000 && readFile(temp().file("err.txt")).find("所有凭据暂停使用") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(readFile(temp().file("err.txt")).find("所有凭据暂停使用"), std::string::npos);
  const auto signalled = std::chrono::steady_clock::now();
  testing::signalProcess(pid, platform::kInterrupt);
  const Outcome stopped = wait(pid);
  // A stop by signal is reported as 128 plus the signal's number. The three-second bound is
  // shorter than the four-second ban, so the program cannot simply have slept to the end of it.
  EXPECT_EQ(stopped.status, 128 + platform::kInterrupt) << stopped.err;
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 3s);
  EXPECT_EQ(readFile(listFile()), before);
  EXPECT_FALSE(fs::exists(temp().file("p.csv")));

  // The interrupted run left the list whole and no package. The same command must pick up the
  // unfinished package and count all five items in its result.
  const Outcome again = generate("p.csv");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("继续上次未完成的数据包"), std::string::npos) << again.err;
  EXPECT_NE(again.out.find("下载总数： 5 成功下载： 5"), std::string::npos) << again.out;
  EXPECT_EQ(listLines(), 0);
}

}  // namespace
}  // namespace fenlio::engine
