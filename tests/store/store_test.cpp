// The record: what opening refuses and what it keeps.
#include "store/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "store_helpers.h"
#include "support/seller_text.h"
#include "support/tempdir.h"

namespace fenlio::store {
namespace {

using fenlio::testing::readFile;
using fenlio::testing::TempDir;
using fenlio::testing::writeFile;

TEST(StoreOpen, ANewRecordKeepsPackagesAndAnswersTheLatestCopyOfEachId) {
  TempDir dir;
  const std::string path = dir.file("fenlio.db");
  {
    // The inner block closes the store, so the checks below read what reached the disk.
    Error error;
    auto store = Store::open(path, &error);
    ASSERT_TRUE(store) << error.message;
    ASSERT_TRUE(store->recordSeen("http://shop/", {{"1", "一", "9.00"}}, 100, &error)) << error.message;
    ASSERT_TRUE(store->recordPackage("/p/a.csv", {item("1", "9.00", 200), item("2", "5.00", 200)}, &error));
    ASSERT_TRUE(store->recordPackage("/p/b.csv", {item("1", "8.00", 300)}, &error));
  }
  Error error;
  auto store = Store::open(path, &error);  // again: nothing to migrate, everything kept
  ASSERT_TRUE(store) << error.message;
  // Id 3 was never copied. It is simply missing from the answer and is no error, hence two states
  // for three ids.
  const auto states = store->copiedStates({"1", "2", "3"}, &error);
  ASSERT_TRUE(states);
  ASSERT_EQ(states->size(), 2u);
  // Item 1 was copied at 200 and again at 300; the later copy decides both price and time.
  EXPECT_EQ(states->at("1").listedPrice, "8.00");
  EXPECT_EQ(states->at("1").copiedAt, 300);
  EXPECT_EQ(states->at("2").listedPrice, "5.00");
  const auto history = store->history(&error);
  ASSERT_TRUE(history);
  // The history has one entry for each copy, not for each id, so item 1 appears twice.
  ASSERT_EQ(history->size(), 3u);
  // The shop came from what the collect saw; the package path from its own table.
  EXPECT_EQ((*history)[0].shop, "http://shop/");
  // No collect saw item 2, so its shop stays empty.
  EXPECT_EQ((*history)[1].shop, "");
  EXPECT_EQ((*history)[2].packagePath, "/p/b.csv");
}

TEST(StoreAllowance, CallsAreCountedPerKeyAndDayAndTheLaterEndOfABanIsKept) {
  TempDir dir;
  Error error;
  auto store = Store::open(dir.file("fenlio.db"), &error);
  ASSERT_TRUE(store) << error.message;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(store->addAllowanceCall("k1", 10, &error)) << error.message;
  ASSERT_TRUE(store->addAllowanceCall("k1", 9, &error));
  ASSERT_TRUE(store->addAllowanceCall("k2", 10, &error));
  ASSERT_TRUE(store->banKey("k1", 500, &error)) << error.message;
  ASSERT_TRUE(store->banKey("k1", 400, &error));  // an earlier end does not shorten it
  struct Case {
    std::int64_t day, now;
    std::int64_t k1Calls, k1Ban, k2Calls;
  };
  const std::vector<Case> cases = {
      {10, 450, 3, 500, 1},
      {9, 450, 1, 500, 0},
      {10, 500, 3, 0, 1},  // ended: no ban in force
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.day) + " " + std::to_string(c.now));
    auto found = store->allowance(c.day, c.now, &error);
    ASSERT_TRUE(found) << error.message;
    EXPECT_EQ((*found)["k1"].calls, c.k1Calls);
    EXPECT_EQ((*found)["k1"].banUntil, c.k1Ban);
    EXPECT_EQ((*found)["k2"].calls, c.k2Calls);
  }
  // Days before yesterday go once a key calls again.
  ASSERT_TRUE(store->addAllowanceCall("k1", 12, &error));
  EXPECT_EQ((*store->allowance(10, 0, &error))["k1"].calls, 0);
  EXPECT_EQ((*store->allowance(12, 0, &error))["k1"].calls, 1);
}

// A run counts every call: another program's long write must not hold each
// call up for the whole busy timeout.
TEST(StoreAllowance, ACallCountMeetingAnotherProgramsLongWriteGivesWayAtOnce) {
  TempDir dir;
  const std::string path = dir.file("fenlio.db");
  Error error;
  auto store = Store::open(path, &error);
  ASSERT_TRUE(store) << error.message;
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(store->addAllowanceCall("k1", 10, &error));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(error.code, Error::Code::Locked) << error.message;
  // A ban still waits its turn: it is said once and must not be lost.
  bool banned = false;
  std::thread ban([&] { banned = store->banKey("k1", 900, nullptr); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  ban.join();
  sqlite3_close(other);
  EXPECT_TRUE(banned);
  ASSERT_TRUE(store->addAllowanceCall("k1", 10, &error)) << error.message;
  const auto found = store->allowance(10, 0, &error);
  ASSERT_TRUE(found) << error.message;
  EXPECT_EQ(found->at("k1").calls, 1);
  EXPECT_EQ(found->at("k1").banUntil, 900);
}

TEST(StoreAllowance, ARecordWhoseBanTableIsGoneIsRefusedByName) {
  TempDir dir;
  const std::string path = dir.file("fenlio.db");
  Error error;
  ASSERT_TRUE(Store::open(path, &error)) << error.message;
  sql(path, "DROP TABLE allowance_bans");
  auto store = Store::open(path, &error);
  ASSERT_TRUE(store) << error.message;
  EXPECT_FALSE(store->allowance(1, 0, &error));
  EXPECT_NE(error.message.find(path), std::string::npos) << error.message;
  EXPECT_FALSE(store->banKey("k1", 900, &error));
}

TEST(StoreOpen, TheWatchListCountsTheItemsCopiedFromEachShop) {
  TempDir dir;
  Error error;
  auto store = Store::open(dir.file("fenlio.db"), &error);
  ASSERT_TRUE(store);
  // Comparing whole optionals also rules out the empty one: adding a known shop must answer false,
  // not fail.
  EXPECT_EQ(store->addWatch("http://a/", "店铺", 1, &error), std::optional<bool>(true));
  EXPECT_EQ(store->addWatch("http://a/", "店铺", 2, &error), std::optional<bool>(false));
  CopiedItem fromA = item("7", "1", 5);
  fromA.shop = "http://a/";
  ASSERT_TRUE(store->recordPackage("/p/x.csv", {fromA, item("8", "1", 5)}, &error));
  ASSERT_TRUE(store->markWatchRun("http://a/", 9, &error));
  const auto shops = store->watches(&error);
  ASSERT_TRUE(shops);
  ASSERT_EQ(shops->size(), 1u);
  // Item 8 came in the same package but names no shop, so it does not count for this one.
  EXPECT_EQ((*shops)[0].copied, 1);
  EXPECT_EQ((*shops)[0].lastRun, 9);
  EXPECT_EQ(store->removeWatch("http://a/", &error), std::optional<bool>(true));
  EXPECT_EQ(store->removeWatch("http://a/", &error), std::optional<bool>(false));
}

TEST(StoreOpen, WhatCollectsSawIsKeptPerShop) {
  TempDir dir;
  Error error;
  auto store = Store::open(dir.file("fenlio.db"), &error);
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->recordSeen("s", {{"1", "a", "1"}, {"2", "b", "1"}}, 10, &error));
  ASSERT_TRUE(store->recordSeen("s", {{"2", "b", "2"}, {"3", "c", "1"}}, 20, &error));
  ASSERT_TRUE(store->recordSeen("other", {{"9", "a", "1"}}, 20, &error));
  // Id 2 was seen twice and is listed once, ids from an earlier collect stay, and the other shop's
  // id 9 does not mix in.
  EXPECT_EQ(store->seenIds("s", &error), std::optional<std::vector<std::string>>({"1", "2", "3"}));
}

// Each case makes a file that must be refused, by name and unchanged.
struct Refusal {
  const char* name;
  Error::Code code;
  // A plain function pointer is enough, since the lambdas in the table capture nothing.
  void (*make)(const std::string& path);
};

const Refusal kRefusals[] = {
    {"a text file", Error::Code::NotADatabase, [](const std::string& p) { writeFile(p, "name||id||price||address\r\n"); }},
    {"another program's database", Error::Code::NotADatabase,
     [](const std::string& p) { sql(p, "CREATE TABLE notes(x)"); }},
    {"a newer schema", Error::Code::NewerSchema,
     [](const std::string& p) {
       Error e;
       Store::open(p, &e).reset();
       sql(p, "PRAGMA user_version=" + std::to_string(Store::kSchemaVersion + 1));
     }},
    {"a damaged file", Error::Code::Damaged,
     [](const std::string& p) {
       Error e;
       Store::open(p, &e).reset();
       sql(p, "PRAGMA journal_mode=DELETE");  // everything in the main file
       std::string bytes = readFile(p);
       // Keep the header, scribble over the schema page's cells.
       for (std::size_t i = 100; i < bytes.size() && i < 4096; ++i) bytes[i] = static_cast<char>(0xA5);
       writeFile(p, bytes);
     }},
};

TEST(StoreOpen, FilesThatAreNoUsableRecordAreRefusedByNameAndLeftAsTheyAre) {
  for (const Refusal& r : kRefusals) {
    SCOPED_TRACE(r.name);
    TempDir dir;
    const std::string path = dir.file("fenlio.db");
    r.make(path);
    const std::string before = readFile(path);
    Error error;
    EXPECT_FALSE(Store::open(path, &error));
    EXPECT_EQ(error.code, r.code) << error.message;
    EXPECT_NE(error.message.find(path), std::string::npos) << error.message;
    // Said in the log and on the command line: in Chinese, SQLite's words aside.
    EXPECT_EQ(testing::englishWordIn(error.message, {path}), "") << error.message;
    EXPECT_EQ(readFile(path), before);
  }
}

TEST(StoreOpen, AFolderOrAMissingFolderIsRefusedAndNothingIsMade) {
  TempDir dir;
  Error error;
  EXPECT_FALSE(Store::open(dir.path(), &error));
  EXPECT_EQ(error.code, Error::Code::Folder);
  EXPECT_EQ(testing::englishWordIn(error.message, {dir.path()}), "") << error.message;
  const std::string nested = dir.file("no/such/fenlio.db");
  EXPECT_FALSE(Store::open(nested, &error));
  EXPECT_EQ(error.code, Error::Code::NoFolder);
  EXPECT_EQ(testing::englishWordIn(error.message, {nested, dir.file("no/such")}), "") << error.message;
  EXPECT_FALSE(std::filesystem::exists(testing::fsPath(dir.file("no"))));
  // The default place makes its folder.
  OpenOptions makeIt;
  makeIt.createFolder = true;
  EXPECT_TRUE(Store::open(nested, &error, makeIt)) << error.message;
}

TEST(StoreOpen, ARecordAnotherProgramKeepsLockedIsRefusedAfterTheBusyTimeout) {
  TempDir dir;
  const std::string path = dir.file("fenlio.db");
  Error error;
  Store::open(path, &error).reset();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  OpenOptions quick;
  quick.busyTimeoutMs = 100;
  EXPECT_FALSE(Store::open(path, &error, quick));
  EXPECT_EQ(error.code, Error::Code::Locked) << error.message;
  EXPECT_NE(error.message.find(path), std::string::npos);
  EXPECT_NE(error.message.find("另一个程序正在使用它"), std::string::npos) << error.message;
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_TRUE(Store::open(path, &error, quick)) << error.message;
}

// Runs `call` while another connection, as another program, is in the middle
// of a write it ends after 300 ms (well inside the busy timeout); gives how
// long `call` took, which is 300 ms or more when it met that write.
std::chrono::milliseconds whileAnotherProgramWrites(const std::string& path, const std::function<void()>& call) {
  sqlite3* other = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto started = std::chrono::steady_clock::now();
  std::thread writer([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  call();
  const auto took = std::chrono::steady_clock::now() - started;
  writer.join();
  sqlite3_close(other);
  return std::chrono::duration_cast<std::chrono::milliseconds>(took);
}

// The window and a command line share the record: one that meets the other's
// short write waits for it rather than failing at once.
TEST(StoreOpen, AShortWriteOfAnotherProgramIsWaitedOut) {
  TempDir dir;
  const std::string path = dir.file("fenlio.db");
  Error error;
  Store::open(path, &error).reset();

  std::unique_ptr<Store> store;
  auto took = whileAnotherProgramWrites(path, [&] { store = Store::open(path, &error); });
  ASSERT_TRUE(store) << error.message;
  EXPECT_GE(took.count(), 300);

  bool recorded = false;
  took = whileAnotherProgramWrites(
      path, [&] { recorded = store->recordPackage("/p/a.csv", {item("1", "9.00", 1)}, &error); });
  EXPECT_TRUE(recorded) << error.message;
  EXPECT_GE(took.count(), 300);
}

// The window, a command line and the daily timer may all make the record on
// their first start at the same moment: each finds it ours, made whole by
// whichever came first.
TEST(StoreOpen, ProgramsMakingTheRecordAtOnceAllFindItTheirs) {
  for (int round = 0; round < 40; ++round) {
    TempDir dir;
    const std::string path = dir.file("fenlio.db");
    constexpr int kPrograms = 4;
    std::vector<std::string> problems(kPrograms);
    std::vector<std::thread> programs;
    for (int i = 0; i < kPrograms; ++i) {
      programs.emplace_back([&, i] {
        Error error;
        if (!Store::open(path, &error)) problems[i] = error.message;
      });
    }
    for (std::thread& t : programs) t.join();
    for (const std::string& p : problems) ASSERT_EQ(p, "") << "round " << round;
  }
}

TEST(StoreOpen, APackageWhoseInsertFailsMidwayLeavesNothingAndTheNextIsRecorded) {
  TempDir dir;
  const std::string path = dir.file("fenlio.db");
  Error error;
  auto store = Store::open(path, &error);
  ASSERT_TRUE(store) << error.message;
  // The second item of the first package cannot be inserted.
  sql(path,
      "CREATE TRIGGER refuse_bad BEFORE INSERT ON copied WHEN NEW.item_id = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused for the test'); END");
  EXPECT_FALSE(store->recordPackage("/p/a.csv", {item("1", "9.00", 10), item("bad", "9.00", 10)}, &error));
  EXPECT_NE(error.message.find("refused for the test"), std::string::npos) << error.message;
  EXPECT_NE(error.message.find(path), std::string::npos) << error.message;

  EXPECT_TRUE(store->recordPackage("/p/b.csv", {item("2", "5.00", 20)}, &error)) << error.message;
  const auto states = store->copiedStates({"1", "2"}, &error);
  ASSERT_TRUE(states) << error.message;
  EXPECT_EQ(states->count("1"), 0u) << "an item of the failed package counts as copied";
  EXPECT_EQ(states->count("2"), 1u);
  const auto history = store->history(&error);
  ASSERT_TRUE(history) << error.message;
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ((*history)[0].packagePath, "/p/b.csv");
  // Nor is the record left locked for another program.
  sql(path, "DROP TRIGGER refuse_bad");
}

}  // namespace
}  // namespace fenlio::store

namespace fenlio::store {
namespace {

std::int64_t userVersion(const std::string& path) { return std::stoll(pragma(path, "PRAGMA user_version")); }

// A record any older version of the program left, with a copied item in it,
// is brought forward whole: what it held stays, and what the newer steps keep
// works on it.
TEST(StoreMigration, EveryOlderRecordIsBroughtForwardWithWhatItHeld) {
  for (int version = 1; version < Store::kSchemaVersion; ++version) {
    SCOPED_TRACE("a record of schema version " + std::to_string(version));
    TempDir dir;
    const std::string path = dir.file("fenlio.db");
    {
      Error e;
      OpenOptions older;
      older.makeAtVersion = version;
      ASSERT_TRUE(Store::open(path, &e, older)) << e.message;
    }
    ASSERT_EQ(userVersion(path), version);
    sql(path,
        "INSERT INTO packages(id, path, written_at) VALUES(1, '/p/a.csv', 100);"
        "INSERT INTO copied(item_id, title, listed_price, written_price, address, shop, package_id, copied_at) "
        "VALUES('1', '标题1', '9.90', '9.90', 'http://item/item.htm?id=1', 'http://shop/', 1, 100);"
        "INSERT INTO watched(address, mode, added_at) VALUES('http://shop/', '店铺', 50)");

    Error e;
    auto store = Store::open(path, &e);
    ASSERT_TRUE(store) << e.message;
    EXPECT_EQ(userVersion(path), Store::kSchemaVersion);
    const auto history = store->history(&e);
    ASSERT_TRUE(history) << e.message;
    ASSERT_EQ(history->size(), 1u);
    EXPECT_EQ((*history)[0].packagePath, "/p/a.csv");
    const auto shops = store->watches(&e);
    ASSERT_TRUE(shops) << e.message;
    ASSERT_EQ(shops->size(), 1u);
    EXPECT_EQ((*shops)[0].copied, 1);
    EXPECT_TRUE(store->watchPackages("http://shop/", &e)) << e.message;
    const auto unknown = store->repairsOf("/p/a.csv", &e);
    ASSERT_TRUE(unknown) << e.message;
    EXPECT_FALSE(*unknown);
    ASSERT_TRUE(store->keepRepairs({"/p/a.csv", "/p/a", 5, "0123", 100, {}}, &e)) << e.message;
    // Recorded again: the old package's entries go, what repair kept of it too.
    ASSERT_TRUE(store->recordPackage("/p/a.csv", {item("2", "5.00", 200)}, &e)) << e.message;
    ASSERT_EQ(store->history(&e)->size(), 1u);
    EXPECT_EQ(store->history(&e)->front().id, "2");
    EXPECT_FALSE(*store->repairsOf("/p/a.csv", &e));
    // The allowance's tables are there and hold what is put in them.
    ASSERT_TRUE(store->banKey("k1", 900, &e)) << e.message;
    ASSERT_TRUE(store->addAllowanceCall("k1", 1, &e)) << e.message;
    const auto allowance = store->allowance(1, 0, &e);
    ASSERT_TRUE(allowance) << e.message;
    EXPECT_EQ(allowance->at("k1").banUntil, 900);
    EXPECT_EQ(allowance->at("k1").calls, 1);
  }
}

// What repair needs of a package: kept whole, replaced whole.
TEST(StoreRepairs, KeptPerPackageAndReplacedWhole) {
  TempDir dir;
  Error e;
  auto store = Store::open(dir.file("fenlio.db"), &e);
  ASSERT_TRUE(store) << e.message;
  const auto unknown = store->repairsOf("/p/a.csv", &e);
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(*unknown);

  RepairPackage kept{"/p/a.csv",
                     "/p/a",
                     4,
                     "0123",
                     100,
                     {{"1", "标题1", "http://img/a.jpg", "/p/a/x.tbi", "HTTP 404"},
                      {"1", "标题1", "http://img/b.jpg", "/p/a/y.tbi", "内容为空"}}};
  ASSERT_TRUE(store->keepRepairs(kept, &e)) << e.message;
  ASSERT_TRUE(store->keepRepairs({"/p/b.csv", "/p/b", 5, "4567", 101, {}}, &e)) << e.message;
  auto back = store->repairsOf("/p/a.csv", &e);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->layout, 4);
  EXPECT_EQ((*back)->packageMd5, "0123");
  ASSERT_EQ((*back)->pictures.size(), 2u);
  EXPECT_EQ((*back)->pictures[1].url, "http://img/b.jpg");
  EXPECT_EQ((*back)->pictures[1].cause, "内容为空");

  kept.pictures.erase(kept.pictures.begin());
  kept.packageMd5 = "89ab";
  ASSERT_TRUE(store->keepRepairs(kept, &e)) << e.message;
  back = store->repairsOf("/p/a.csv", &e);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->packageMd5, "89ab");
  ASSERT_EQ((*back)->pictures.size(), 1u);
  EXPECT_EQ((*back)->pictures[0].file, "/p/a/y.tbi");
  EXPECT_TRUE((*store->repairsOf("/p/b.csv", &e))->pictures.empty());
}

// A package recorded again drops what repair kept of the package it
// replaces, in the record's one transaction: a recording that fails leaves
// it, one that holds gives the path no stale pictures.
TEST(StoreRepairs, APackageRecordedAgainDropsTheRepairsOfTheOneItReplaces) {
  TempDir dir;
  const std::string path = dir.file("fenlio.db");
  Error e;
  auto store = Store::open(path, &e);
  ASSERT_TRUE(store) << e.message;
  ASSERT_TRUE(store->recordPackage("/p/a.csv", {item("1", "9.90", 100)}, &e)) << e.message;
  RepairPackage kept{"/p/a.csv", "/p/a", 5, "0123", 100, {}};
  kept.pictures.push_back({"1", "标题1", "http://img/a.jpg", "/p/a/x.tbi", "HTTP 404"});
  ASSERT_TRUE(store->keepRepairs(kept, &e)) << e.message;
  ASSERT_TRUE(store->keepRepairs({"/p/b.csv", "/p/b", 5, "4567", 100, kept.pictures}, &e)) << e.message;

  sql(path,
      "CREATE TRIGGER refuse_bad BEFORE INSERT ON copied WHEN NEW.item_id = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused for the test'); END");
  EXPECT_FALSE(store->recordPackage("/p/a.csv", {item("2", "9.00", 200), item("bad", "9.00", 200)}, &e));
  auto back = store->repairsOf("/p/a.csv", &e);
  ASSERT_TRUE(back && *back) << e.message;
  EXPECT_EQ((*back)->pictures.size(), 1u);
  sql(path, "DROP TRIGGER refuse_bad");

  ASSERT_TRUE(store->recordPackage("/p/a.csv", {item("2", "9.00", 200)}, &e)) << e.message;
  back = store->repairsOf("/p/a.csv", &e);
  ASSERT_TRUE(back) << e.message;
  EXPECT_FALSE(*back);
  // Another package's stay.
  back = store->repairsOf("/p/b.csv", &e);
  ASSERT_TRUE(back && *back) << e.message;
  EXPECT_EQ((*back)->pictures.size(), 1u);
}

}  // namespace
}  // namespace fenlio::store
