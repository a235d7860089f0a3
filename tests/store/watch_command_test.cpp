// The watch, new-only collects and the record's refusals, through
// fenlio-cli against the simulator's growing shop.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <regex>
#include <thread>

#include "base/text.h"
#include "platform/files.h"
#include "platform/process.h"
#include "run/package_lock.h"
#include "store/store.h"
#include "store_helpers.h"
#include "support/program_run.h"
#include "support/seller_text.h"
#include "support/simfixture.h"
#include "support/test_system.h"
#include "web/fetcher.h"

namespace fenlio::watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readFile;
using testing::writeFile;
using Outcome = testing::ProgramRun;

class WatchCommand : public testing::SimFixture {
 protected:
  long spawn(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), {testing::builtProgram("fenlio-cli"), "--deploy", deployFile(), "--options",
                               temp().file("options.ini"), "--store", storeFile()});
    return testing::startProgram(args, temp().file("out.txt"), temp().file("err.txt"), env);
  }
  Outcome wait(long pid) { return testing::finishProgram(pid, temp().file("out.txt"), temp().file("err.txt")); }
  Outcome run(std::vector<std::string> args) { return wait(spawn(std::move(args))); }

  std::string storeFile() { return temp().file("fenlio.db"); }
  std::string outDir() { return temp().file("watch"); }
  std::string shop() { return sim().url("shopgrow", "/"); }
  void control(const std::string& request) {
    web::FetchError why;
    ASSERT_EQ(web::getPage(sim().url("shopgrow", "/sim/" + request), 5, &why).rfind("listed", 0), 0u) << request;
  }
  std::vector<std::string> packages() {
    std::vector<std::string> found;
    if (!fs::exists(testing::fsPath(outDir()))) return found;
    for (const auto& e : fs::directory_iterator(testing::fsPath(outDir()))) {
      // Each package has its report beside it.
      const std::string name = platform::utf8FromPath(e.path().filename());
      if (e.path().extension() == ".csv" && name.find("-报告") == std::string::npos) found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  std::size_t historyRows() {
    store::Error error;
    auto record = store::Store::open(storeFile(), &error);
    EXPECT_TRUE(record) << error.message;
    return record ? record->history(&error)->size() : 0;
  }
  static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
  // Waits until a run has begun its package: its journal stands.
  void awaitJournal() {
    bool journal = false;
    for (int i = 0; i < 2000 && !journal; ++i) {
      std::this_thread::sleep_for(10ms);
      if (!fs::exists(testing::fsPath(outDir()))) continue;
      for (const auto& e : fs::directory_iterator(testing::fsPath(outDir()))) journal = journal || e.path().extension() == ".journal";
    }
    ASSERT_TRUE(journal);
  }
};

TEST_F(WatchCommand, ARunCopiesTheShopThenOnlyWhatIsNewThenNothing) {
  const std::string key = "http://" + sim().host("shopgrow") + "/";
  Outcome o = run({"watch", "run", "--out-dir", outDir()});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "watch: 没有关注的店铺（用 fenlio-cli watch add 地址 关注一个）\n");
  // What is said, then the address to the end of the line, for scripts.
  o = run({"watch", "add", shop()});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "watch: 已关注（店铺）" + key + "\n");
  o = run({"watch", "add", shop()});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "watch: 已经关注过（店铺）" + key + "\n");
  o = run({"watch", "list"});
  EXPECT_TRUE(has(o.out, key + "  店铺  上次运行：从未运行  已复制：0")) << o.out;

  o = run({"watch", "run", "--out-dir", outDir()});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(has(o.out, "新宝贝：10  已复制过：0  价格变动：0  已下架：0  复制：10/10")) << o.out;
  ASSERT_EQ(packages().size(), 1u);
  const std::string first = packages()[0];
  EXPECT_EQ(first.rfind("shopgrow-", 0), 0u);
  EXPECT_EQ(historyRows(), 10u);
  o = run({"watch", "list"});
  EXPECT_TRUE(std::regex_search(o.out, std::regex("/  店铺  上次运行：[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}  已复制：10\n")))
      << o.out;

  control("grow?by=3");
  o = run({"watch", "run", "--out-dir", outDir()});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(has(o.out, "新宝贝：3  已复制过：10  价格变动：0  已下架：0  复制：3/3")) << o.out;
  ASSERT_EQ(packages().size(), 2u);
  // Only the three new items are in the second package.
  const std::string secondName = packages()[0] == first ? packages()[1] : packages()[0];
  const std::string second = text::gbkToUtf8(readFile(outDir() + "/" + secondName));
  EXPECT_TRUE(has(second, "1000013"));
  EXPECT_FALSE(has(second, "1000001"));

  o = run({"watch", "run", "--out-dir", outDir()});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(has(o.out, "没有新宝贝")) << o.out;
  EXPECT_EQ(packages().size(), 2u);
  EXPECT_EQ(historyRows(), 13u);

  // A price change is copied again only when asked; a delisted item is counted.
  control("price?id=1000004&price=99.00");
  control("delist?id=1000005");
  o = run({"watch", "run", "--out-dir", outDir()});
  EXPECT_TRUE(has(o.out, "新宝贝：0  已复制过：11  价格变动：1  已下架：1  没有新宝贝")) << o.out;
  o = run({"watch", "run", "--out-dir", outDir(), "--include-changed"});
  EXPECT_TRUE(has(o.out, "复制：1/1")) << o.out;
  o = run({"watch", "list"});
  EXPECT_TRUE(has(o.out, "已复制：14")) << o.out;

  o = run({"history", "--out", temp().file("history.csv")});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "history: 14 个复制过的宝贝已写入 " + temp().file("history.csv") + "\n");
  EXPECT_EQ(testing::englishWordIn(o.err, {temp().file("history.csv"), "history"}), "") << o.err;
  const std::string csv = readFile(temp().file("history.csv"));
  EXPECT_EQ(csv.rfind("\xEF\xBB\xBF", 0), 0u);
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 15);

  o = run({"watch", "remove", shop()});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "watch: 已取消关注 " + key + "\n");
  EXPECT_EQ(run({"watch", "list"}).out, "");
}

TEST_F(WatchCommand, NewOnlyCollectSkipsWhatWasCopiedAndShowsAPriceChange) {
  const std::string list = temp().file("items.txt");
  Outcome o = run({"collect", "--mode", "shop", shop(), "--list", list});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(has(o.err, "新宝贝：10  已复制过：0  价格变动：0")) << o.err;
  o = run({"generate", "--list", list, "--out", temp().file("p.csv")});
  ASSERT_EQ(o.status, 0) << o.err;

  control("grow?by=2");
  control("price?id=1000002&price=130.00");
  o = run({"collect", "--mode", "shop", shop(), "--list", list, "--new-only"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "collect: 2 个宝贝已加入 " + list + "\n");
  EXPECT_TRUE(has(o.err, "新宝贝：2  已复制过：9  价格变动：1")) << o.err;
  // The rows already in the list are not added twice.
  o = run({"collect", "--mode", "shop", shop(), "--list", list, "--new-only"});
  EXPECT_EQ(o.status, 4) << o.err;
  // Without --new-only every row is added, as always.
  o = run({"collect", "--mode", "shop", shop(), "--list", list});
  EXPECT_EQ(o.out, "collect: 12 个宝贝已加入 " + list + "\n");
}

TEST_F(WatchCommand, AKilledRunRecordsNothingAndTheNextRunCopiesIt) {
  ASSERT_EQ(run({"watch", "add", shop()}).status, 0);
  sim().setItemFault("1000007", sim::Fault::Hang);  // the run cannot finish on its own
  const long pid = spawn({"watch", "run", "--out-dir", outDir()});
  ASSERT_NO_FATAL_FAILURE(awaitJournal());
  std::this_thread::sleep_for(300ms);
  testing::killProcess(pid);
  EXPECT_EQ(wait(pid).status, testing::kKilledStatus);
  EXPECT_TRUE(packages().empty());
  EXPECT_EQ(historyRows(), 0u);

  sim().setItemFault("1000007", sim::Fault::None);
  const Outcome o = run({"watch", "run", "--out-dir", outDir()});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(has(o.out, "复制：10/10")) << o.out;
  EXPECT_EQ(historyRows(), 10u);
}

TEST_F(WatchCommand, DamagedAndLockedRecordsAreRefusedByName) {
  writeFile(storeFile(), "not a record\r\n");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"history"}, {"watch", "list"}, {"collect", "--mode", "shop", shop(), "--list", temp().file("l.txt")}}) {
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 2) << args[0];
    EXPECT_TRUE(has(o.err, storeFile())) << o.err;
  }
  EXPECT_EQ(readFile(storeFile()), "not a record\r\n");
  EXPECT_FALSE(fs::exists(testing::fsPath(temp().file("l.txt"))));

  fs::remove(testing::fsPath(storeFile()));
  ASSERT_EQ(run({"watch", "list"}).status, 0);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(storeFile().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr),
            SQLITE_OK);
  const Outcome o = run({"history"});
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(o.status, 2);
  EXPECT_TRUE(has(o.err, storeFile())) << o.err;
  EXPECT_TRUE(has(o.err, "另一个程序正在使用它")) << o.err;
}

// What spoils a record for every command: garbage in a data page, or a
// file that may not be written (for root, which writes read-only files, an
// immutable one). False with why when it cannot be done here.
bool garbleADataPage(const std::string& file, std::string* skip) {
  std::string bytes = readFile(file);
  if (bytes.size() < 20 * 4096) {
    *skip = "the record is smaller than expected";
    return false;
  }
  // The schema's pages come first; the last ones hold the copied rows.
  const std::size_t page = bytes.size() / 4096 - 2;
  for (std::size_t i = page * 4096; i < (page + 1) * 4096; ++i) bytes[i] = static_cast<char>(0x5A + i % 7);
  writeFile(file, bytes);
  return true;
}

bool forbidWriting(const std::string& file, std::string* skip) {
  const std::string how = testing::privileged() ? "chattr +i " : "chmod a-w ";
  if (std::system((how + file + " 2>/dev/null").c_str()) != 0) {
    *skip = how + "is not available here";
    return false;
  }
  return true;
}

void allowWriting(const std::string& file) { std::system(("chattr -i " + file + " 2>/dev/null; chmod u+w " + file).c_str()); }

// A record that cannot be trusted is refused by every command that reads or
// writes it, in one line naming the command and the file, before anything
// changes: nothing of the record's is left beside it either.
TEST_F(WatchCommand, AnUntrustedRecordIsRefusedByEveryCommandAndLeftAsItWas) {
  struct Spoil {
    const char* name;
    bool (*spoil)(const std::string&, std::string*);
    const char* words;
  };
  const Spoil spoils[] = {{"damaged", garbleADataPage, "文件已损坏（"},
                          {"not writable", forbidWriting, "无法写入（文件是只读的或被设为不可更改）"}};
  const std::vector<std::vector<std::string>> commands = {{"watch", "add", sim().url("shop1", "/")},
                                                          {"watch", "list"},
                                                          {"watch", "remove", shop()},
                                                          {"watch", "run", "--out-dir", outDir()},
                                                          {"history"}};
  for (const Spoil& c : spoils) {
    SCOPED_TRACE(c.name);
    fs::remove(testing::fsPath(storeFile()));
    ASSERT_EQ(run({"watch", "add", shop()}).status, 0);
    // Enough copied rows for data pages beyond the schema's.
    std::string rows = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                       "INSERT INTO copied(item_id, title, listed_price, written_price, address, package_id, copied_at) "
                       "SELECT 5000000 + i, '标题' || i, '1.00', '1.00', 'a', 1, 1 FROM n;";
    ASSERT_NO_FATAL_FAILURE(store::sql(storeFile(), "INSERT INTO packages(id, path, written_at) VALUES(1, 'p.csv', 1);" + rows));
    std::string skip;
    if (!c.spoil(storeFile(), &skip)) {
      std::cout << "skipped " << c.name << ": " << skip << "\n";
      continue;
    }
    const std::string bytes = readFile(storeFile());
    const int requests = sim().requestCount();
    for (const std::vector<std::string>& args : commands) {
      const std::string command = args[0] == "watch" ? "watch " + args[1] : args[0];
      SCOPED_TRACE(command);
      const Outcome o = run(args);
      // The listing changes nothing and reads only what it lists, so it
      // does not read every page first; it still leaves the file as it was.
      const bool readsOnlyWhatItLists = command == "watch list" && c.spoil == garbleADataPage;
      if (!readsOnlyWhatItLists) {
        EXPECT_EQ(o.status, 2) << o.out;
        const std::string refusal = o.err.substr(std::min(o.err.find("fenlio-cli: "), o.err.size()));
        EXPECT_EQ(refusal.rfind("fenlio-cli: " + command + ": 复制记录 " + storeFile() + "：" + c.words, 0), 0u) << o.err;
        EXPECT_EQ(std::count(refusal.begin(), refusal.end(), '\n'), 1) << o.err;
      }
      EXPECT_TRUE(readFile(storeFile()) == bytes) << "the record changed";
      for (const char* beside : {"-wal", "-shm", "-journal"}) EXPECT_FALSE(fs::exists(storeFile() + beside)) << beside;
    }
    EXPECT_EQ(sim().requestCount(), requests);
    allowWriting(storeFile());
  }
}

// Stopped while gateway calls hang, the run ends at once and closes the
// record as SQLite does: its -wal and -shm files go with it.
TEST_F(WatchCommand, ARunStoppedWhileCallsHangClosesTheRecord) {
  if (testing::deliverableStopSignals().empty()) GTEST_SKIP() << "no stop signal can be sent to a child here";
  ASSERT_EQ(run({"watch", "add", shop()}).status, 0);
  sim().setItemFault("1000007", sim::Fault::Hang);
  const long pid = spawn({"watch", "run", "--out-dir", outDir()});
  ASSERT_NO_FATAL_FAILURE(awaitJournal());
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(fs::exists(storeFile() + "-wal"));
  const int signal = testing::deliverableStopSignals().front();
  testing::signalProcess(pid, signal);
  const Outcome o = wait(pid);
  EXPECT_EQ(o.status, 128 + signal) << o.err;
  EXPECT_FALSE(fs::exists(storeFile() + "-wal"));
  EXPECT_FALSE(fs::exists(storeFile() + "-shm"));
  sim().setItemFault("1000007", sim::Fault::None);
  EXPECT_EQ(run({"watch", "run", "--out-dir", outDir()}).status, 0);
  EXPECT_EQ(historyRows(), 10u);
}

TEST_F(WatchCommand, HistoryReplacesOnlyAnEarlierHistoryUnlessToldAndNeverAPipeOrADevice) {
  const std::string mine = temp().file("mine.csv");
  const std::string earlier = temp().file("earlier.csv");
  const std::string fifo = temp().file("pipe.csv");
  // Windows has neither a pipe by path nor links a user may make.
  const bool pipes = testing::makeNamedPipe(fifo);
  const bool links = testing::symbolicLinksAllowed();
  fs::create_directory(testing::fsPath(temp().file("folder.csv")));
  if (links) fs::create_symlink("/dev/null", testing::fsPath(temp().file("null.csv")));
  writeFile(mine, "a seller's own sheet\r\n");
  ASSERT_EQ(run({"history", "--out", earlier}).status, 0);
  writeFile(earlier, readFile(earlier) + "1,old,1,1,a,,p.csv,2020-01-01 00:00:00\r\n");
  struct Case {
    std::string out;
    bool overwrite;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {mine, false, 2, "--overwrite"},
      {earlier, false, 0, ""},
      {fifo, false, 2, "不是普通文件"},
      {fifo, true, 2, "不是普通文件"},
      {temp().file("folder.csv"), true, 2, "不是普通文件"},
      {temp().file("null.csv"), true, 2, "不是普通文件"},
      {mine, true, 0, ""},
  };
  for (const Case& c : cases) {
    if ((!pipes && c.out == fifo) || (!links && c.out == temp().file("null.csv"))) continue;
    SCOPED_TRACE(c.out + (c.overwrite ? " --overwrite" : ""));
    const std::string before = fs::is_regular_file(testing::fsPath(c.out)) ? readFile(c.out) : std::string();
    std::vector<std::string> args = {"history", "--out", c.out};
    if (c.overwrite) args.push_back("--overwrite");
    const Outcome o = run(args);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_TRUE(has(o.err, c.says)) << o.err;
    if (c.status == 0) {
      EXPECT_EQ(readFile(c.out).rfind("\xEF\xBB\xBFID,", 0), 0u);
    } else if (!before.empty()) {
      EXPECT_EQ(readFile(c.out), before);
    }
  }
  if (pipes) {
    EXPECT_TRUE(fs::is_fifo(fifo));
  }
  if (links) {
    EXPECT_TRUE(fs::is_symlink(temp().file("null.csv")));
  }
}

TEST_F(WatchCommand, AnAddressThatNamesNoShopIsRefusedWithTheRecognitionsWords) {
  const Outcome o = run({"watch", "add", "http://" + deployment().item_host + "/item.htm?id=1"});
  EXPECT_EQ(o.status, 2);
  EXPECT_TRUE(has(o.err, "店铺地址输入不正确，未识别到宝贝！")) << o.err;
  EXPECT_EQ(run({"watch", "add", "--mode", "列表", shop()}).status, 2);
  // Hosts that answer, but with no shop's listing: as collecting them would.
  for (const std::string& address : {deployment().help_page, sim().url("noshophere", "/")}) {
    SCOPED_TRACE(address);
    const Outcome refused = run({"watch", "add", address});
    EXPECT_EQ(refused.status, 2) << refused.out;
    EXPECT_TRUE(has(refused.err, "watch add: " + address + "：")) << refused.err;
    EXPECT_TRUE(has(refused.err, "未识别到宝贝！")) << refused.err;
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
  }
  EXPECT_EQ(run({"watch", "list"}).out, "");
}

// Scheme and host are the same in any case: one shop, shown as first typed.
TEST_F(WatchCommand, AShopInCapitalsIsTheShopAlreadyWatched) {
  const std::string key = "http://" + sim().host("shopgrow") + "/";
  std::string capitals = key;
  std::transform(capitals.begin(), capitals.end() - 1, capitals.begin(), [](char c) { return std::toupper(c); });
  ASSERT_EQ(run({"watch", "add", shop()}).status, 0);
  Outcome o = run({"watch", "add", capitals});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "watch: 已经关注过（店铺）" + key + "\n");
  const std::string listed = run({"watch", "list"}).out;
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 1) << listed;
  o = run({"watch", "remove", capitals});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "watch: 已取消关注 " + key + "\n");

  // Typed first in capitals: the host kept so, and the lower case is that shop.
  ASSERT_EQ(run({"watch", "add", capitals}).status, 0);
  const std::string typed = "http://" + capitals.substr(7);
  o = run({"watch", "add", shop()});
  EXPECT_EQ(o.out, "watch: 已经关注过（店铺）" + typed + "\n");
  EXPECT_EQ(run({"watch", "list"}).out.find(typed + "  店铺"), 0u);
}

// During a run the watch list is not changed under it; the seller's remove
// takes the watch, never the files a run began for the shop.
TEST_F(WatchCommand, RemoveWaitsForNoRunAndNamesTheUnfinishedPackageItLeaves) {
  const std::string key = "http://" + sim().host("shopgrow") + "/";
  ASSERT_EQ(run({"watch", "add", shop()}).status, 0);
  {
    const auto running = engine::PackageLock::acquire(storeFile() + ".watch");
    ASSERT_NE(running, nullptr);
    const Outcome o = run({"watch", "remove", shop()});
    EXPECT_EQ(o.status, 2) << o.out;
    const std::string held = "另一个 watch run（" + platform::programName();
    EXPECT_TRUE(has(o.err, "watch remove: " + held)) << o.err;
    EXPECT_TRUE(has(o.err, "）正在使用复制记录 " + storeFile() + "；什么也没有改动，请等它结束")) << o.err;
    const Outcome second = run({"watch", "run", "--out-dir", outDir()});
    EXPECT_EQ(second.status, 2);
    EXPECT_TRUE(has(second.err, "watch run: " + held)) << second.err;
  }
  ASSERT_EQ(run({"watch", "list"}).out.find(key), 0u);

  const std::string begun = outDir() + "/shopgrow-20261230-0800.csv";
  {
    store::Error error;
    auto record = store::Store::open(storeFile(), &error);
    ASSERT_TRUE(record) << error.message;
    ASSERT_TRUE(record->beginWatchPackage(key, begun, 1, &error)) << error.message;
  }
  const Outcome o = run({"watch", "remove", shop()});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "watch: 已取消关注 " + key + "\n  未完成的数据包留在文件夹中（断点记录和图片）：" + begun + "\n");
}

}  // namespace
}  // namespace fenlio::watch
