// The watch as a daily job, through fenlio-cli against the simulator: one
// run at a time, a stopped or killed run continued, big shops in parts,
// items that keep failing, records that cannot be trusted.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "base/text.h"
#include "base/timetext.h"
#include "platform/files.h"
#include "platform/process.h"
#include "run/batch_run.h"
#include "run/run_journal.h"
#include "sim/allowance_modes.h"
#include "sim/big_shop.h"
#include "store/store.h"
#include "support/program_run.h"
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

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class WatchDaily : public testing::SimFixture {
 protected:
  long spawn(std::vector<std::string> args, const std::string& name = "run") {
    args.insert(args.begin(), {testing::builtProgram("fenlio-cli"), "--deploy", deploy.empty() ? deployFile() : deploy,
                               "--options", optionsFile(), "--store", storeFile()});
    return testing::startProgram(args, temp().file(name + ".out"), temp().file(name + ".err"));
  }
  Outcome wait(long pid, const std::string& name = "run") {
    return testing::finishProgram(pid, temp().file(name + ".out"), temp().file(name + ".err"));
  }
  Outcome run(std::vector<std::string> args) { return wait(spawn(std::move(args))); }
  Outcome watchRun(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"watch", "run", "--out-dir", outDir()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args);
  }

  std::string storeFile() { return temp().file("fenlio.db"); }
  std::string optionsFile() { return temp().file("options.ini"); }
  std::string outDir() { return temp().file("watch"); }
  std::string shop(const std::string& label = "shopgrow") { return sim().url(label, "/"); }

  // The files in the folder tree below DIR whose names end so.
  std::vector<std::string> filesEnding(const std::vector<std::string>& endings) {
    std::vector<std::string> found;
    if (!fs::exists(testing::fsPath(outDir()))) return found;
    for (const auto& e : fs::recursive_directory_iterator(testing::fsPath(outDir()))) {
      const std::string name = platform::utf8FromPath(e.path().filename());
      for (const std::string& end : endings) {
        if (name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0) {
          found.push_back(platform::utf8FromPath(e.path()));
        }
      }
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  // The packages, without the reports beside them.
  std::vector<std::string> packages() {
    std::vector<std::string> found = filesEnding({".csv"});
    std::erase_if(found, [](const std::string& f) { return has(platform::utf8FromPath(testing::fsPath(f).filename()), "-报告"); });
    return found;
  }
  std::vector<std::string> reports() { return filesEnding({"-报告.csv"}); }
  // What a killed or stopped run may leave, and nothing may stay.
  std::vector<std::string> leftovers() {
    std::vector<std::string> found;
    if (fs::exists(testing::fsPath(outDir()))) {
      for (const auto& e : fs::recursive_directory_iterator(testing::fsPath(outDir()))) {
        const std::string name = platform::utf8FromPath(e.path().filename());
        if (has(name, ".journal") || has(name, ".lock") || has(name, ".part") || has(name, ".tmp")) {
          found.push_back(platform::utf8FromPath(e.path()));
        }
      }
    }
    if (fs::exists(storeFile() + ".watch.lock")) found.push_back(storeFile() + ".watch.lock");
    return found;
  }
  // Every picture in a picture folder is named by its package.
  std::vector<std::string> orphanPictures() {
    std::string all;
    for (const std::string& p : packages()) all += readFile(p);
    std::vector<std::string> orphans;
    for (const std::string& picture : filesEnding({".tbi"})) {
      if (!has(all, platform::utf8FromPath(testing::fsPath(picture).stem()))) orphans.push_back(picture);
    }
    return orphans;
  }

  std::vector<store::CopiedItem> history() {
    store::Error error;
    auto record = store::Store::open(storeFile(), &error);
    EXPECT_TRUE(record) << error.message;
    if (!record) return {};
    const auto items = record->history(&error);
    return items ? *items : std::vector<store::CopiedItem>{};
  }
  std::multiset<std::string> historyIds() {
    std::multiset<std::string> ids;
    for (const auto& item : history()) ids.insert(item.id);
    return ids;
  }
  // Gateway calls per item id so far.
  std::map<std::string, int> itemCalls() {
    std::map<std::string, int> calls;
    for (const std::string& line : sim().requestLog()) {
      if (line.rfind("gw.", 0) != 0) continue;
      const std::size_t at = line.find("num_iid=");
      if (at != std::string::npos) ++calls[line.substr(at + 8, line.find('&', at) - at - 8)];
    }
    return calls;
  }
  int gatewayCalls() {
    int n = 0;
    for (const auto& [id, count] : itemCalls()) n += count;
    return n;
  }
  void control(const std::string& request) {
    web::FetchError why;
    ASSERT_EQ(web::getPage(sim().url("shopgrow", "/sim/" + request), 5, &why).rfind("listed", 0), 0u) << request;
  }
  static bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (condition()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  std::string journalFile() {
    const auto journals = filesEnding({".csv.journal"});
    return journals.empty() ? std::string() : journals.front();
  }
  std::size_t journalRows() {
    const std::string file = journalFile();
    return file.empty() ? 0 : engine::readJournalFile(file).rows.size();
  }
  // Holding the record's write lock keeps a run in its record step once the
  // package is written (`packagesThen` stand): stopped or killed there, it
  // recorded nothing. The lock goes with the handle (ROLLBACK, close).
  std::shared_ptr<sqlite3> holdTheRecordOnceWritten(std::size_t packagesThen = 1) {
    EXPECT_TRUE(waitFor([&] { return !journalFile().empty(); }));
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(storeFile().c_str(), &db), SQLITE_OK);
    std::shared_ptr<sqlite3> holder(db, [](sqlite3* h) {
      sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(h);
    });
    // The run counts its calls in the record: the lock is had between two.
    sqlite3_busy_timeout(db, 5000);
    EXPECT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_TRUE(waitFor([&] { return packages().size() == packagesThen; }, 60s));
    std::this_thread::sleep_for(200ms);
    return holder;
  }

  // The run after a stop, with the simulator well again: it ends 0 and fetches
  // none of the items a journal held; the calls per item before and after it.
  struct NextRun {
    Outcome outcome;
    std::map<std::string, int> before, after;
  };
  NextRun runWellAgain(const std::set<std::string>& journaled) {
    sim().setFault(sim::Fault::None);
    sim().setLatencyMs(0);
    NextRun next;
    next.before = itemCalls();
    next.outcome = watchRun();
    EXPECT_EQ(next.outcome.status, 0) << next.outcome.err;
    next.after = itemCalls();
    for (const std::string& id : journaled) {
      const int was = next.before.count(id) ? next.before.at(id) : 0;
      EXPECT_EQ(next.after.count(id) ? next.after.at(id) : 0, was) << "fetched again: " << id;
    }
    return next;
  }

  // The programs ask a gateway of the test's for the big shops' items, which
  // answers each call after `delay` and sees which calls were out together.
  struct SeenCalls {
    std::mutex mutex;
    int most = 0;                   // calls out at once
    std::map<long, int> out;        // calls out, by the shop of twenty items they ask for
    bool shopsTogether = false;     // a call came while one for another shop was out
    std::multiset<std::string> ids;
  };
  void gatewayOfOurOwn(std::chrono::milliseconds delay) {
    const auto handler = [this, delay](const httplib::Request& req, httplib::Response& res) {
      const std::string id = req.get_param_value("num_iid");
      const long shop = (std::atol(id.c_str()) - sim::kBigShopFirstId) / 20;
      {
        std::lock_guard lock(seen.mutex);
        seen.ids.insert(id);
        for (const auto& [other, calls] : seen.out) seen.shopsTogether |= other != shop && calls > 0;
        ++seen.out[shop];
        int now = 0;
        for (const auto& [other, calls] : seen.out) now += calls;
        seen.most = std::max(seen.most, now);
      }
      std::this_thread::sleep_for(delay);
      res.set_content(sim::bigShopAnswer(sim(), id), "text/xml;charset=GBK");
      std::lock_guard lock(seen.mutex);
      --seen.out[shop];
    };
    sim().route("GET", "gwseen", "/router/rest", handler);
    sim().route("POST", "gwseen", "/router/rest", handler);
    deploy = temp().file("seen-deploy.ini");
    std::string ini = readFile(deployFile());
    const std::string gateway = "gateway=http://gw.";
    ini.replace(ini.find(gateway), gateway.size(), "gateway=http://gwseen.");
    writeFile(deploy, ini);
  }

  std::string deploy;  // another deploy.ini than the simulator's own
  SeenCalls seen;
};

TEST_F(WatchDaily, ASecondRunWhileOneIsUnderWayIsRefusedNamingIt) {
  ASSERT_EQ(run({"watch", "add", shop()}).status, 0);
  // Long enough that the two overlap.
  sim().setItemFault("1000004", sim::Fault::Latency);
  const long first = spawn({"watch", "run", "--out-dir", outDir()}, "first");
  // The second comes while the first holds the record (a slow start of the
  // first must not let the second go first).
  ASSERT_TRUE(waitFor([&] { return has(readFile(storeFile() + ".watch.lock"), "\n"); }));
  const Outcome refused = wait(spawn({"watch", "run", "--out-dir", outDir()}, "second"), "second");
  const Outcome ran = wait(first, "first");
  EXPECT_EQ(ran.status, 0) << ran.err;
  ASSERT_EQ(refused.status, 2) << refused.err;
  EXPECT_TRUE(has(refused.err, "另一个 watch run（fenlio-cli，进程 " + std::to_string(first) + "）")) << refused.err;
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(packages().size(), 1u);
  const auto ids = historyIds();
  EXPECT_EQ(ids.size(), 10u);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(WatchDaily, ShopsReadTogetherNeverCopyAnItemTwice) {
  // shop1 lists the 20 catalogue items, shopgrow the first 10 of them; the
  // big shops 30 and 20 of their own, 10 of those in both.
  const std::vector<std::string> shops = {shop("shop1"), shop(), shop("shopbig-n30"), shop("shopbig-n20-f21")};
  for (const std::string& s : shops) ASSERT_EQ(run({"watch", "add", s}).status, 0);
  const std::string listed = run({"watch", "list"}).out;
  const Outcome o = watchRun();
  ASSERT_EQ(o.status, 0) << o.err;
  // One line a shop, in the order of the watch list, however the reading ended.
  std::string order, expected;
  for (std::size_t at = 0; at < o.out.size(); at = o.out.find('\n', at) + 1) order += o.out.substr(at, o.out.find("  ", at) - at) + " ";
  for (std::size_t at = 0; at < listed.size(); at = listed.find('\n', at) + 1) expected += listed.substr(at, listed.find("  ", at) - at) + " ";
  EXPECT_EQ(order, expected) << o.out;
  EXPECT_EQ(occurrences(o.out, "新宝贝："), 4u) << o.out;
  const auto ids = historyIds();
  EXPECT_EQ(ids.size(), 60u);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  for (const auto& [id, calls] : itemCalls()) EXPECT_EQ(calls, 1) << id;
  EXPECT_TRUE(leftovers().empty());
}

// Where a run is stopped, and how; the next run continues what it left.
// The run killed outright rather than stopped.
constexpr int kKill = 9;

// Whether the test can deliver `signal` to a child here (a kill always).
bool deliverable(int signal) {
  const std::vector<int> signals = testing::deliverableStopSignals();
  return signal == kKill || std::find(signals.begin(), signals.end(), signal) != signals.end();
}

struct StopCase {
  const char* moment;  // the case's name after the signal's
  int signal;          // a stop signal by its Linux number, or kKill
  // The moment: rows the journal holds, or -1 once the package file stands
  // (its record then waits for a lock the test holds), or 0 while the shop
  // is read.
  int journalRows;
  // Where `signal` cannot be sent (under wine only Ctrl-C can), Ctrl-C
  // stands in: no other case stops the run at this moment.
  bool ctrlCStandsIn = false;
  // Killed after the package and before its report: the report is taken away
  // after the kill, as a kill a moment earlier leaves it.
  bool reportLost = false;
};

// The signal a case sends here, or 0 where it can send none.
int signalHere(const StopCase& c) {
  if (deliverable(c.signal)) return c.signal;
  return c.ctrlCStandsIn && deliverable(platform::kInterrupt) ? platform::kInterrupt : 0;
}

std::string nameOf(const StopCase& c) {
  const std::map<int, std::string> words = {
      {platform::kInterrupt, "CtrlC"}, {platform::kTerminate, "Term"}, {platform::kHangup, "Hangup"}, {kKill, "Kill"}};
  const int signal = signalHere(c);
  return words.at(signal != 0 ? signal : c.signal) + c.moment;
}

void PrintTo(const StopCase& c, std::ostream* os) { *os << nameOf(c); }

class StoppedWatch : public WatchDaily, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StoppedWatch, TheNextRunFetchesNothingTwiceAndLeavesNothingBehind) {
  const StopCase& c = GetParam();
  const int signal = signalHere(c);
  if (signal == 0)
    GTEST_SKIP() << "this stop signal cannot be sent to a child here, and Ctrl-C stops another case at this moment";
  const std::string big = shop("shopbig-n120");
  ASSERT_EQ(run({"watch", "add", big}).status, 0);
  sim().setLatencyMs(c.journalRows == 0 ? 400 : 15);
  sim().setFault(sim::Fault::Latency);
  // The first item's picture fails, in this run and the next: its line and
  // its repair record stand however the item came into the package.
  const std::string failing = "/bao/uploaded/i1/3000001/T1kS2014a.jpg";
  sim().setItemFault(failing, sim::Fault::Error500);

  std::shared_ptr<sqlite3> holder;
  const long pid = spawn({"watch", "run", "--out-dir", outDir()});
  if (c.journalRows > 0) {
    ASSERT_TRUE(waitFor([&] { return journalRows() >= static_cast<std::size_t>(c.journalRows); }));
  } else if (c.journalRows < 0) {
    holder = holdTheRecordOnceWritten();
  } else {
    ASSERT_TRUE(waitFor([&] { return has(readFile(temp().file("run.err")), "关注的店铺："); }));
    std::this_thread::sleep_for(100ms);
  }
  if (signal == kKill) {
    testing::killProcess(pid);
  } else {
    testing::signalProcess(pid, signal);
  }
  const Outcome stopped = wait(pid);
  holder.reset();
  EXPECT_EQ(stopped.status, signal == kKill ? testing::kKilledStatus : 128 + signal) << stopped.err;
  if (signal != kKill) {
    // The stop says what became of the package: not begun, not written, or
    // written and left to be recorded by the next run.
    EXPECT_TRUE(has(stopped.err, "watch run 被 ")) << stopped.err;
    const std::string journal = journalFile();
    const std::string package =
        journal.empty() ? "" : journal.substr(0, journal.size() - std::string(".journal").size());
    // A stop meant for the reading may come late where signals are slow
    // (wine): what the line must say follows from what the run had begun.
    if (package.empty()) {
      EXPECT_TRUE(has(stopped.err, " 停止；没有开始生成数据包")) << stopped.err;
    } else if (c.journalRows >= 0) {
      EXPECT_TRUE(has(
          stopped.err,
          "  没有写，也没有记入复制记录（下次 watch run 接着复制，断点记录中已完成的宝贝不再下载）：" + package + "\n"))
          << stopped.err;
    } else {
      EXPECT_TRUE(has(stopped.err,
                      "  已写成，还没有记入复制记录（下次 watch run 会从它的断点记录补记为已复制）：" + package + "\n"))
          << stopped.err;
      EXPECT_FALSE(has(stopped.err, "没有写")) << stopped.err;
    }
  }
  EXPECT_TRUE(history().empty());
  if (c.reportLost) {
    ASSERT_EQ(reports().size(), 1u);
    fs::remove(testing::fsPath(reports().front()));
  }
  std::set<std::string> journaled;
  if (const std::string file = journalFile(); !file.empty()) {
    const engine::JournalContents contents = engine::readJournalFile(file);
    for (const auto& row : contents.rows) journaled.insert(row.id);
    // Answers that had come back when the stop came are not asked for again.
    for (const auto& answer : contents.answers) journaled.insert(answer.id);
  }
  const std::vector<std::string> packagesBefore = packages();

  const auto [next, before, after] = runWellAgain(journaled);
  if (c.journalRows < 0) {
    EXPECT_TRUE(has(next.err, "上次运行已写成的数据包补记为已复制（120 个宝贝")) << next.err;
    EXPECT_EQ(after, before);
  }
  // Continued under its own name: one package, every item once, its report named.
  ASSERT_EQ(packages().size(), 1u);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_TRUE(has(next.out, "报告：" + reports().front())) << next.out;
  if (!packagesBefore.empty()) {
    EXPECT_EQ(packages(), packagesBefore);
  }
  const auto ids = historyIds();
  EXPECT_EQ(ids.size(), 120u);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_EQ(orphanPictures(), std::vector<std::string>{});

  const std::string pictureLine = ",图片失败,HTTP 500,http://" + sim().host("img01") + failing + "\r\n";
  EXPECT_EQ(occurrences(readFile(reports().front()), pictureLine), 1u) << readFile(reports().front()).substr(0, 600);
  sim().setItemFault(failing, sim::Fault::None);
  const Outcome repaired = run({"repair", packages().front()});
  EXPECT_EQ(repaired.status, 0) << repaired.err;
  EXPECT_TRUE(has(repaired.out, "重新下载图片：成功 1，仍失败 0\n")) << repaired.out << repaired.err;
}

INSTANTIATE_TEST_SUITE_P(Moments, StoppedWatch,
                         ::testing::Values(StopCase{"WhileCopying", platform::kTerminate, 20},
                                           StopCase{"WhileCopying", platform::kInterrupt, 40},
                                           StopCase{"WhileReadingTheShop", platform::kHangup, 0, true},
                                           StopCase{"WhileCopying", kKill, 30},
                                           StopCase{"WhileReadingTheShop", kKill, 0},
                                           StopCase{"InsideTheRecordStep", kKill, -1},
                                           StopCase{"InsideTheRecordStep", platform::kTerminate, -1, true},
                                           StopCase{"BeforeTheReport", kKill, -1, false, true}),
                         [](const ::testing::TestParamInfo<StopCase>& p) { return nameOf(p.param); });

// The record held by another program past the wait: the package stands, its
// journal too, and the shop's one line names it; the allowance's calls it
// could not count are said once. The next run records the package.
TEST_F(WatchDaily, APackageTheRecordCannotTakeIsNamedOnTheShopsOneLine) {
  const std::string big = shop("shopbig-n40");
  ASSERT_EQ(run({"watch", "add", big}).status, 0);
  sim().setLatencyMs(15);
  sim().setFault(sim::Fault::Latency);
  const long pid = spawn({"watch", "run", "--out-dir", outDir()});
  std::shared_ptr<sqlite3> holder = holdTheRecordOnceWritten();
  const Outcome held = wait(pid);
  holder.reset();
  ASSERT_EQ(packages().size(), 1u);
  const std::string package = packages().front();
  EXPECT_EQ(held.status, 3) << held.err;
  EXPECT_TRUE(has(held.out, "  失败：数据包 " + package + " 已写成，但复制记录没有保存（40 个宝贝）：")) << held.out;
  EXPECT_FALSE(has(held.out, "\r")) << held.out;
  EXPECT_FALSE(has(held.out, "\n\n")) << held.out;
  std::size_t said = 0;
  for (std::size_t at = 0; (at = held.err.find("接口调用次数无法记入记录", at)) != std::string::npos; ++at) ++said;
  EXPECT_LE(said, 1u) << held.err;

  const auto [next, before, after] = runWellAgain({});
  EXPECT_TRUE(has(next.out, "补记上次写成的：40")) << next.out;
  EXPECT_EQ(after, before);
  EXPECT_EQ(historyIds().size(), 40u);
}

// A package a killed run left whose journal cannot be read is neither
// continued nor begun again: the shop's line says why and what to do, and
// nothing of it changes until the seller removes the journal.
TEST_F(WatchDaily, AnUnfinishedPackageWhoseJournalCannotBeReadIsLeftAsItIsAndSaidSo) {
  struct Case {
    const char* name;
    std::function<void(const std::string& journal)> spoil;
    const char* said;
  };
  const std::vector<Case> cases = {
      {"a damaged frame in its write-ahead log",
       [](const std::string& journal) {
         std::string bytes = readFile(journal + "-wal");
         ASSERT_GT(bytes.size(), 32u + 4 * (24 + 1024));
         bytes[32 + 24 + 600] = static_cast<char>(bytes[32 + 24 + 600] ^ 0x5a);
         writeFile(journal + "-wal", bytes);
       },
       "断点记录已损坏（预写日志 "},
      {"another file in its place",
       [](const std::string& journal) {
         fs::remove(testing::fsPath(journal + "-wal"));
         fs::remove(testing::fsPath(journal + "-shm"));
         writeFile(journal, "not a journal");
       },
       "这个文件不是本程序的断点记录"},
      {"another program's database in WAL mode",
       [](const std::string& journal) {
         ASSERT_TRUE(engine::RunJournal::remove(journal));
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open(journal.c_str(), &db), SQLITE_OK);
         EXPECT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL;CREATE TABLE rows(a);INSERT INTO rows VALUES(1)", nullptr,
                                nullptr, nullptr),
                   SQLITE_OK);
         sqlite3_close(db);
       },
       "这个文件不是本程序的断点记录"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string big = shop("shopbig-n40-f" + std::to_string(1 + 40 * (&c - cases.data())));
    ASSERT_EQ(run({"watch", "add", big}).status, 0);
    const std::size_t copiedBefore = history().size();
    sim().setLatencyMs(15);
    sim().setFault(sim::Fault::Latency);
    const long pid = spawn({"watch", "run", "--out-dir", outDir()});
    ASSERT_TRUE(waitFor([&] { return journalRows() >= 5; }));
    testing::killProcess(pid);
    EXPECT_EQ(wait(pid).status, testing::kKilledStatus);
    sim().setFault(sim::Fault::None);
    sim().setLatencyMs(0);
    const std::string journal = journalFile();
    ASSERT_FALSE(journal.empty());
    const std::string package = journal.substr(0, journal.size() - std::string(".journal").size());
    c.spoil(journal);
    const std::string journalBytes = readFile(journal);
    const std::string walBytes = fs::exists(testing::fsPath(journal + "-wal")) ? readFile(journal + "-wal") : "";
    const int callsBefore = gatewayCalls();

    const Outcome refused = watchRun();
    EXPECT_EQ(refused.status, 3) << refused.err;
    EXPECT_TRUE(has(refused.out, big + "  失败：数据包 " + package + " 的断点记录 " + journal + " 不能用来继续："))
        << refused.out;
    EXPECT_TRUE(has(refused.out, c.said)) << refused.out;
    EXPECT_TRUE(has(refused.out, "请删除这个断点记录")) << refused.out;
    // No package was written: what is left is the journal and its pictures.
    EXPECT_FALSE(has(refused.out, "数据包留在原处")) << refused.out;
    EXPECT_TRUE(has(refused.out, "；数据包没有写成，断点记录和图片文件夹留在原处，")) << refused.out;
    EXPECT_EQ(gatewayCalls(), callsBefore);
    EXPECT_EQ(readFile(journal), journalBytes);
    if (!walBytes.empty()) {
      EXPECT_EQ(readFile(journal + "-wal"), walBytes);
    } else {
      // Reading it made nothing beside it.
      EXPECT_FALSE(fs::exists(testing::fsPath(journal + "-wal")));
      EXPECT_FALSE(fs::exists(testing::fsPath(journal + "-shm")));
    }
    EXPECT_EQ(history().size(), copiedBefore);
    EXPECT_TRUE(packages().empty());

    // The seller's own removal lets the next run copy the shop afresh.
    ASSERT_TRUE(engine::RunJournal::remove(journal));
    fs::remove_all(testing::fsPath(package.substr(0, package.size() - 4)));
    const Outcome again = watchRun();
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(history().size(), copiedBefore + 40);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    ASSERT_EQ(run({"watch", "remove", big}).status, 0);
    fs::remove_all(testing::fsPath(outDir()));
  }
}

TEST_F(WatchDaily, PackagesOfSeveralShopsGoOnTogetherWithFiveGatewayCallsOutAtMost) {
  std::vector<std::string> shops;
  for (const char* label : {"shopbig-n20-f1", "shopbig-n20-f21", "shopbig-n20-f41", "shopbig-n20-f61"}) {
    shops.push_back(shop(label));
    ASSERT_EQ(run({"watch", "add", shops.back()}).status, 0);
  }
  // Long enough for a package's last calls to be out when the next begins.
  gatewayOfOurOwn(150ms);
  const Outcome o = watchRun();
  ASSERT_EQ(o.status, 0) << o.err;
  std::lock_guard lock(seen.mutex);
  EXPECT_TRUE(seen.shopsTogether);
  EXPECT_LE(seen.most, engine::kRunWorkers);
  EXPECT_EQ(seen.ids.size(), 80u);
  EXPECT_EQ(std::set<std::string>(seen.ids.begin(), seen.ids.end()).size(), 80u);
  // A package a shop, every item once, the lines in the order of the watch list.
  EXPECT_EQ(packages().size(), 4u);
  const auto ids = historyIds();
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 80u);
  EXPECT_EQ(ids.size(), 80u);
  std::size_t at = 0;
  for (const std::string& s : shops) {
    at = o.out.find(s + "  新宝贝：20  已复制过：0  价格变动：0  已下架：0  复制：20/20", at);
    EXPECT_NE(at, std::string::npos) << s << "\n" << o.out;
  }
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_EQ(orphanPictures(), std::vector<std::string>{});
}

// A stop while two shops' packages go on: each is continued under its own name.
struct TogetherStop {
  const char* name;
  int signal;  // a stop signal by its Linux number, or kKill
};

void PrintTo(const TogetherStop& c, std::ostream* os) { *os << c.name; }

class StoppedTogether : public WatchDaily, public ::testing::WithParamInterface<TogetherStop> {};

TEST_P(StoppedTogether, EachPackageUnderWayIsContinuedAndNoItemFetchedTwice) {
  const TogetherStop& c = GetParam();
  if (!deliverable(c.signal)) GTEST_SKIP() << "no stop signal can be sent to a child here";
  for (const char* label : {"shopbig-n40-f1", "shopbig-n40-f41", "shopbig-n40-f81"}) {
    ASSERT_EQ(run({"watch", "add", shop(label)}).status, 0);
  }
  sim().setLatencyMs(15);
  sim().setFault(sim::Fault::Latency);
  const long pid = spawn({"watch", "run", "--out-dir", outDir()});
  ASSERT_TRUE(waitFor([&] { return filesEnding({".csv.journal"}).size() >= 2; }));
  if (c.signal == kKill) {
    testing::killProcess(pid);
  } else {
    testing::signalProcess(pid, c.signal);
  }
  const Outcome stopped = wait(pid);
  EXPECT_EQ(stopped.status, c.signal == kKill ? testing::kKilledStatus : 128 + c.signal) << stopped.err;
  // A package stopped before its first item ended has nothing to continue:
  // the next run begins it afresh under a name of its own.
  const std::vector<std::string> journals = filesEnding({".csv.journal"});
  EXPECT_FALSE(journals.empty());
  std::set<std::string> journaled, continued;
  for (const std::string& journal : journals) {
    const auto rows = engine::readJournalFile(journal).rows;
    if (!rows.empty()) continued.insert(journal.substr(0, journal.size() - std::string(".journal").size()));
    for (const auto& row : rows) journaled.insert(row.id);
  }

  runWellAgain(journaled);
  const std::vector<std::string> written = packages();
  EXPECT_EQ(written.size(), 3u);
  for (const std::string& package : continued) {
    EXPECT_NE(std::find(written.begin(), written.end(), package), written.end()) << package;
  }
  const auto ids = historyIds();
  EXPECT_EQ(ids.size(), 120u);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_EQ(orphanPictures(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Moments, StoppedTogether,
                         ::testing::Values(TogetherStop{"CtrlC", platform::kInterrupt}, TogetherStop{"Kill", kKill}),
                         [](const ::testing::TestParamInfo<TogetherStop>& p) { return std::string(p.param.name); });

TEST_F(WatchDaily, ABigShopIsCopiedInPartsOfAThousandEveryItemOnce) {
  ASSERT_EQ(run({"watch", "add", shop("shopbig")}).status, 0);
  const Outcome o = watchRun();
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(has(o.out, "新宝贝：2050  已复制过：0  价格变动：0  已下架：0  复制：2050/2050")) << o.out;
  const std::vector<std::string> written = packages();
  ASSERT_EQ(written.size(), 3u);
  const std::size_t rowsOf[] = {1000, 1000, 50};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(has(written[i], "-" + std::to_string(i + 1) + ".csv")) << written[i];
    // Three header lines, then the rows.
    EXPECT_EQ(occurrences(readFile(written[i]), "\r\n"), rowsOf[i] + 3) << written[i];
    // Each part has its report, a header and a line a row, named on the shop's line.
    const std::string report = written[i].substr(0, written[i].size() - 4) + "-报告.csv";
    EXPECT_EQ(occurrences(readFile(report), "\r\n"), rowsOf[i] + 1) << report;
    EXPECT_EQ(occurrences(readFile(report), ",已复制,"), rowsOf[i]) << report;
    EXPECT_TRUE(has(o.out, report)) << o.out;
  }
  EXPECT_EQ(reports().size(), 3u);
  const auto ids = historyIds();
  EXPECT_EQ(ids.size(), 2050u);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 2050u);
  EXPECT_EQ(*ids.begin(), std::to_string(sim::kBigShopFirstId));
  EXPECT_TRUE(leftovers().empty());

  // Nothing new: the gateway is not asked.
  const int calls = gatewayCalls();
  EXPECT_TRUE(has(watchRun().out, "新宝贝：0  已复制过：2050  价格变动：0  已下架：0  没有新宝贝"));
  EXPECT_EQ(gatewayCalls(), calls);
}

TEST_F(WatchDaily, AStopInTheSecondPartContinuesItAndKeepsTheFirst) {
  // Ctrl-C: the stop every system can send (the others are the table's above).
  const int stop = platform::kInterrupt;
  if (!deliverable(stop)) GTEST_SKIP() << "no stop signal can be sent to a child here";
  ASSERT_EQ(run({"watch", "add", shop("shopbig-n1100")}).status, 0);
  const long pid = spawn({"watch", "run", "--out-dir", outDir()});
  ASSERT_TRUE(waitFor([&] { return packages().size() == 1; }, 60s));
  // The second part slows down, and is stopped once its journal holds rows.
  sim().setLatencyMs(20);
  const auto secondPartRows = [&] {
    const auto journals = filesEnding({"-2.csv.journal"});
    return journals.empty() ? std::size_t(0) : engine::readJournalFile(journals.front()).rows.size();
  };
  ASSERT_TRUE(waitFor([&] { return secondPartRows() >= 10; }));
  testing::signalProcess(pid, stop);
  const Outcome stopped = wait(pid);
  EXPECT_EQ(stopped.status, 128 + stop);
  sim().setLatencyMs(0);
  const std::vector<std::string> first = packages();
  const std::string secondJournal = journalFile();
  ASSERT_EQ(first.size(), 1u);
  // The stop names each package of the run with what became of it.
  EXPECT_TRUE(has(stopped.err, "  已写成，已记入复制记录：" + first[0] + "\n")) << stopped.err;
  EXPECT_TRUE(
      has(stopped.err, "  没有写，也没有记入复制记录（下次 watch run 接着复制，断点记录中已完成的宝贝不再下载）：" +
                           secondJournal.substr(0, secondJournal.size() - std::string(".journal").size()) + "\n"))
      << stopped.err;
  std::set<std::string> journaled;
  for (const auto& row : engine::readJournalFile(secondJournal).rows) journaled.insert(row.id);
  EXPECT_EQ(history().size(), 1000u);

  const std::map<std::string, int> before = itemCalls();
  const Outcome o = watchRun();
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(has(o.out, "新宝贝：100  已复制过：1000")) << o.out;
  const std::map<std::string, int> after = itemCalls();
  for (const std::string& id : journaled) EXPECT_EQ(after.at(id), before.at(id)) << "fetched again: " << id;
  // The second part is written under its own name, beside the first.
  const std::vector<std::string> written = packages();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0], first[0]);
  EXPECT_EQ(written[1] + ".journal", secondJournal);
  const auto ids = historyIds();
  EXPECT_EQ(ids.size(), 1100u);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_EQ(orphanPictures(), std::vector<std::string>{});
}

// A run killed with its package half done, or written and not recorded;
// the shop lists three items more by the next run, whose line counts them
// all as they are.
struct InterruptedCase {
  const char* name;
  bool inTheRecordStep;  // else while copying, once the journal holds 3 rows
  const char* line;      // of the next run, on standard output
  bool settles;          // it records what the killed run wrote
};

void PrintTo(const InterruptedCase& c, std::ostream* os) { *os << c.name; }

class AfterAKill : public WatchDaily, public ::testing::WithParamInterface<InterruptedCase> {};

TEST_P(AfterAKill, TheNextRunCountsTheNewItemsAndWhatItRecordedApart) {
  const InterruptedCase& c = GetParam();
  ASSERT_EQ(run({"watch", "add", shop()}).status, 0);
  sim().setLatencyMs(40);
  sim().setFault(sim::Fault::Latency);
  const long pid = spawn({"watch", "run", "--out-dir", outDir()});
  std::shared_ptr<sqlite3> holder;
  if (c.inTheRecordStep) {
    holder = holdTheRecordOnceWritten();
  } else {
    ASSERT_TRUE(waitFor([&] { return journalRows() >= 3; }));
  }
  testing::killProcess(pid);
  EXPECT_EQ(wait(pid).status, testing::kKilledStatus);
  holder.reset();
  EXPECT_TRUE(history().empty());
  sim().setFault(sim::Fault::None);
  sim().setLatencyMs(0);
  control("grow?by=3");

  const Outcome next = watchRun();
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_TRUE(has(next.out, shop() + "  " + c.line)) << next.out;
  EXPECT_EQ(has(next.out, "补记上次写成的："), c.settles) << next.out;
  const auto ids = historyIds();
  EXPECT_EQ(ids.size(), 13u);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Moments, AfterAKill,
    ::testing::Values(
        InterruptedCase{"InsideTheRecordStep", true,
                        "新宝贝：3  已复制过：10  价格变动：0  已下架：0  复制：3/3  补记上次写成的：10  数据包：",
                        true},
        InterruptedCase{"WhileCopying", false, "新宝贝：13  已复制过：0  价格变动：0  已下架：0  复制：13/13  数据包：",
                        false}),
    [](const ::testing::TestParamInfo<InterruptedCase>& p) { return std::string(p.param.name); });

TEST_F(WatchDaily, APartsNameCarriesOneNumberWhenItIsTakenOrThePartIsContinued) {
  // The seller's own file has the first part's name, in this minute and the next.
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  std::vector<std::string> theirs;
  fs::create_directories(testing::fsPath(outDir()));
  for (const std::int64_t at : {now, now + 60}) {
    const std::string name = "shopbig-n2100-" + localTimeText(at, "%Y%m%d-%H%M") + "-1.csv";
    theirs.push_back(platform::utf8FromPath(testing::fsPath(outDir()) / platform::pathFromUtf8(name)));
    writeFile(theirs.back(), "mine\r\n");
  }
  ASSERT_EQ(run({"watch", "add", shop("shopbig-n2100")}).status, 0);
  const int stop = platform::kInterrupt;
  if (!deliverable(stop)) GTEST_SKIP() << "no stop signal can be sent to a child here";
  // Stopped in its second part, which the next run continues beside a third
  // begun in the same minute.
  const auto unwrittenJournal = [&] {
    for (const std::string& journal : filesEnding({".csv.journal"})) {
      if (!fs::exists(testing::fsPath(journal.substr(0, journal.size() - std::string(".journal").size())))) {
        return journal;
      }
    }
    return std::string();
  };
  const long pid = spawn({"watch", "run", "--out-dir", outDir()});
  ASSERT_TRUE(waitFor([&] { return packages().size() == theirs.size() + 1; }, 60s));
  sim().setLatencyMs(20);
  ASSERT_TRUE(waitFor([&] {
    const std::string journal = unwrittenJournal();
    return !journal.empty() && engine::readJournalFile(journal).rows.size() >= 10;
  }));
  testing::signalProcess(pid, stop);
  EXPECT_EQ(wait(pid).status, 128 + stop);
  sim().setLatencyMs(0);
  const std::string journal = unwrittenJournal();
  ASSERT_FALSE(journal.empty());
  const std::string continued = journal.substr(0, journal.size() - std::string(".journal").size());

  const Outcome o = watchRun();
  EXPECT_EQ(o.status, 0) << o.err;
  std::vector<std::string> ours = packages();
  std::erase_if(ours, [&](const std::string& p) { return std::find(theirs.begin(), theirs.end(), p) != theirs.end(); });
  ASSERT_EQ(ours.size(), 3u);
  EXPECT_NE(std::find(ours.begin(), ours.end(), continued), ours.end()) << continued;
  const std::regex oneNumber("shopbig-n2100-[0-9]{8}-[0-9]{4}-[0-9]+\\.csv");
  for (const std::string& p : ours) {
    EXPECT_TRUE(std::regex_match(platform::utf8FromPath(testing::fsPath(p).filename()), oneNumber)) << p;
  }
  EXPECT_TRUE(has(o.out, "数据包：" + continued + " ")) << o.out;
  for (const std::string& p : theirs) EXPECT_EQ(readFile(p), "mine\r\n") << p;
  const auto ids = historyIds();
  EXPECT_EQ(ids.size(), 2100u);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(WatchDaily, AnItemThatAlwaysFailsIsGivenUpAfterThreeRunsAndSaidOnce) {
  ASSERT_EQ(run({"watch", "add", shop()}).status, 0);
  sim().setItemFault("1000007", sim::Fault::Error500);
  struct Step {
    int status;
    const char* out;
    bool givesUp;
    bool writes;  // a package is written (and said to be)
  };
  const Step steps[] = {
      {3, "复制：9/10", false, true},
      {3, "新宝贝：1  已复制过：9  价格变动：0  已下架：0  复制：0/1", false, false},
      {3, "复制：0/1", true, false},
      {0, "没有新宝贝（多次复制失败不再尝试：1，可用 --retry-failed 再试）", false, false},
  };
  std::string allOut;
  for (const Step& step : steps) {
    const int calls = gatewayCalls();
    const Outcome o = watchRun();
    EXPECT_EQ(o.status, step.status) << o.out << o.err;
    EXPECT_TRUE(has(o.out, step.out)) << o.out;
    EXPECT_EQ(has(o.out, "多次复制失败，不再尝试："), step.givesUp) << o.out;
    // A package with no copied row is not written, nor its report, and no
    // line claims either.
    EXPECT_EQ(packages().size(), 1u);
    EXPECT_EQ(reports().size(), 1u);
    EXPECT_EQ(has(o.err, "正在写文件"), step.writes) << o.err;
    EXPECT_EQ(has(o.err, "文件写成功！"), step.writes) << o.err;
    EXPECT_EQ(has(o.err, " 报告："), step.writes) << o.err;
    EXPECT_EQ(has(o.err, "没有复制成功的宝贝，不写数据包："), !step.writes && step.status != 0) << o.err;
    if (step.status == 0) {
      EXPECT_EQ(gatewayCalls(), calls);
    }
    allOut += o.out;
  }
  EXPECT_EQ(occurrences(allOut, "多次复制失败，不再尝试："), 1u) << allOut;
  EXPECT_TRUE(has(allOut, "多次复制失败，不再尝试：儿童益智积木玩具 100粒 大颗粒 3-6岁 男孩女孩（ID 1000007）")) << allOut;
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(orphanPictures(), std::vector<std::string>{});

  sim().setItemFault("1000007", sim::Fault::None);
  const Outcome retried = watchRun({"--retry-failed"});
  EXPECT_EQ(retried.status, 0) << retried.err;
  EXPECT_TRUE(has(retried.out, "复制：1/1")) << retried.out;
  EXPECT_EQ(historyIds().count("1000007"), 1u);
}

TEST_F(WatchDaily, ABannedItemIsRememberedUntilTheWordRulesChange) {
  auto banning = [&](const std::vector<std::string>& words) {
    std::string ini = "[WORD_BANNED]\r\n";
    for (std::size_t i = 0; i < words.size(); ++i) ini += std::to_string(i + 1) + "=" + words[i] + "\r\n";
    writeFile(optionsFile(), text::utf8ToGbk(ini));
  };
  banning({"皮带"});
  ASSERT_EQ(run({"watch", "add", shop()}).status, 0);
  Outcome o = watchRun();
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(has(o.out, "复制：9/10  屏蔽：1")) << o.out;
  int calls = gatewayCalls();
  o = watchRun();
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(has(o.out, "没有新宝贝（含有屏蔽词：1）")) << o.out;
  EXPECT_EQ(gatewayCalls(), calls);
  // Other rules: the item is asked for once more.
  banning({"皮带", "台灯"});
  o = watchRun();
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(has(o.out, "复制：0/1  屏蔽：1")) << o.out;
  EXPECT_EQ(gatewayCalls(), calls + 1);
  EXPECT_EQ(packages().size(), 1u);
  EXPECT_EQ(reports().size(), 1u);
  EXPECT_TRUE(has(o.err, "没有复制成功的宝贝，不写数据包：")) << o.err;
  EXPECT_FALSE(has(o.err, "文件写成功！")) << o.err;
  EXPECT_FALSE(has(o.err, " 报告：")) << o.err;
}

// A record a run could not trust is refused before any request.
struct RecordCase {
  const char* name;
  // May keep the file held open for the rest of the test through `hold`.
  std::function<bool(const std::string& file, std::shared_ptr<void>* hold, std::string* skip)> spoil;
  const char* words;
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class UntrustedRecord : public WatchDaily, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(UntrustedRecord, IsRefusedBeforeAnyRequest) {
  const RecordCase& c = GetParam();
  ASSERT_EQ(run({"watch", "add", shop()}).status, 0);
  {
    // Enough copied rows for data pages beyond the schema's.
    store::Error error;
    auto record = store::Store::open(storeFile(), &error);
    ASSERT_TRUE(record) << error.message;
    std::vector<store::CopiedItem> items;
    for (int i = 0; i < 400; ++i) {
      items.push_back({std::to_string(5000000 + i), std::string(80, 'x'), "1.00", "1.00", "a", "", "p.csv", 1});
    }
    ASSERT_TRUE(record->recordPackage(temp().file("p.csv"), items, &error)) << error.message;
  }
  std::string skip;
  std::shared_ptr<void> hold;
  if (!c.spoil(storeFile(), &hold, &skip)) GTEST_SKIP() << skip;
  const std::string list = temp().file("items.txt");
  writeFile(list, text::utf8ToGbk("宝贝||1000001||35.00||http://" + deployment().item_host + "/item.htm?id=1000001\r\n"));
  const std::string listBytes = readFile(list);
  // Adding the shop read its page; from here on nothing may be asked.
  const int requestsBefore = sim().requestCount();
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"watch", "run", "--out-dir", outDir()}, {"generate", "--list", list, "--out", temp().file("g.csv")}}) {
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 2) << args[0] << ": " << o.err;
    EXPECT_TRUE(has(o.err, storeFile())) << o.err;
    EXPECT_TRUE(has(o.err, c.words)) << o.err;
  }
  EXPECT_EQ(sim().requestCount(), requestsBefore);
  EXPECT_EQ(readFile(list), listBytes);
  EXPECT_FALSE(fs::exists(temp().file("g.csv")));
  std::system(("chattr -i " + storeFile() + " 2>/dev/null").c_str());
  std::error_code ec;
  fs::permissions(testing::fsPath(storeFile()), fs::perms::owner_read | fs::perms::owner_write, ec);
}

bool damagePage(const std::string& file, std::shared_ptr<void>*, std::string* skip) {
  // The schema's pages come first; the last ones hold the copied rows.
  std::string bytes = readFile(file);
  const std::size_t pages = bytes.size() / 4096;
  if (pages < 20) {
    *skip = "the record is smaller than expected";
    return false;
  }
  for (std::size_t i = (pages - 2) * 4096; i < (pages - 1) * 4096; ++i) bytes[i] = static_cast<char>(0xA5 ^ (i & 0xff));
  writeFile(file, bytes);
  return true;
}

// A record the program may not write: read-only (on Windows the file's
// read-only mark); root writes those, so for root an immutable file.
bool makeUnwritable(const std::string& file, std::shared_ptr<void>* hold, std::string* skip) {
  if (!testing::privileged()) {
    std::error_code ec;
    fs::permissions(testing::fsPath(file), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, ec);
    if (ec) {
      *skip = "the file cannot be made read-only: " + ec.message();
      return false;
    }
    if (!std::ofstream(testing::fsPath(file), std::ios::app)) return true;
    // Wine run by root keeps the mark as permission bits, which root passes:
    // there the record is held open by another program that lets others
    // only read it, which SQLite meets as it does a read-only file.
    fs::permissions(testing::fsPath(file), fs::perms::owner_read | fs::perms::owner_write, ec);
    *hold = testing::holdOpen(file, testing::Sharing::Reading);
    if (*hold == nullptr) {
      *skip = "a read-only file is still written here";
      return false;
    }
    return true;
  }
  if (std::system(("chattr +i " + file + " 2>/dev/null").c_str()) != 0) {
    *skip = "chattr +i is not available on this file system";
    return false;
  }
  return true;
}

INSTANTIATE_TEST_SUITE_P(Spoiled, UntrustedRecord,
                         ::testing::Values(RecordCase{"DamagedDataPage", damagePage, "文件已损坏"},
                                           RecordCase{"Unwritable", makeUnwritable, "无法写入"}),
                         [](const ::testing::TestParamInfo<RecordCase>& p) { return std::string(p.param.name); });

TEST_F(WatchDaily, APackageRecordedAgainReplacesItsEarlierEntries) {
  const std::string list = temp().file("items.txt");
  const std::string package = temp().file("p.csv");
  ASSERT_EQ(run({"collect", "--mode", "shop", shop(), "--list", list}).status, 0);
  ASSERT_EQ(run({"generate", "--list", list, "--out", package}).status, 0);
  EXPECT_EQ(history().size(), 10u);

  // The same package again from three of the rows: only those count now.
  ASSERT_EQ(run({"collect", "--mode", "shop", shop(), "--list", list}).status, 0);
  const std::string all = readFile(list);
  std::size_t end = 0;
  for (int i = 0; i < 3; ++i) end = all.find("\r\n", end) + 2;
  writeFile(list, all.substr(0, end));
  Outcome o = run({"generate", "--list", list, "--out", package, "--overwrite"});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto ids = historyIds();
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 3u);
  for (const auto& item : history()) EXPECT_EQ(item.packagePath, package);

  // The seven it no longer holds are new again.
  const std::string fresh = temp().file("fresh.txt");
  o = run({"collect", "--mode", "shop", shop(), "--list", fresh, "--new-only"});
  EXPECT_EQ(o.out, "collect: 7 个宝贝已加入 " + fresh + "\n") << o.err;
}

// Two credentials of 5 calls a day: the first package ends with 10 items,
// no further package is begun, and every other new item, of that shop and
// of the next, is new again for the run after the ban.
TEST_F(WatchDaily, ASpentAllowanceEndsTheRunWithWhatItHasAndLeavesTheRestForTheNext) {
  for (const std::string& s : {shop("shopbig-n1100"), shop("shop1")}) ASSERT_EQ(run({"watch", "add", s}).status, 0);
  std::string why;
  ASSERT_TRUE(sim::setAllowanceModes(sim(), {{"per_day", "5"}}, why)) << why;  // banned to Beijing midnight
  const Outcome spent = watchRun();
  EXPECT_EQ(spent.status, 75) << spent.err;
  EXPECT_EQ(occurrences(spent.out, "接口调用额度已用完："), 1u) << spent.out;
  // The log says it for the package it ended, and no package is begun after it.
  EXPECT_EQ(occurrences(spent.err, "接口调用额度已用完："), 1u) << spent.err;
  EXPECT_TRUE(has(spent.out, "接口调用额度已用完：1110 个宝贝留在列表中，")) << spent.out;
  const auto copied = historyIds();
  EXPECT_EQ(copied.size(), 10u);
  EXPECT_EQ(packages().size(), 1u);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  // The ban ends: the next run copies the rest, and nothing copied again.
  ASSERT_TRUE(sim::setAllowanceModes(sim(), {}, why)) << why;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(storeFile().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DELETE FROM allowance_bans", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  const std::map<std::string, int> before = itemCalls();
  const Outcome next = watchRun();
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_FALSE(has(next.out, "多次复制失败")) << next.out;
  const std::map<std::string, int> after = itemCalls();
  for (const std::string& id : copied) EXPECT_EQ(after.at(id), before.at(id)) << "fetched again: " << id;
  const auto ids = historyIds();
  EXPECT_EQ(ids.size(), 1120u);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(packages().size(), 4u);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

}  // namespace
}  // namespace fenlio::watch
