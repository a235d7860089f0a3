// The record: what opening refuses, what it keeps, and a writer killed
// part way through.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "store/store.h"
#include "support/tempdir.h"

namespace fenlio::store {
namespace {

using fenlio::testing::readFile;
using fenlio::testing::TempDir;
using fenlio::testing::writeFile;

// Runs SQL on a file with a connection of its own, as another program would.
void sql(const std::string& path, const std::string& statements) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &message);
  const std::string words = message != nullptr ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << words;
}

std::string integrity(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr);
  std::string result = sqlite3_step(s) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(s, 0)) : "?";
  sqlite3_finalize(s);
  sqlite3_close(db);
  return result;
}

CopiedItem item(const std::string& id, const std::string& price, std::int64_t at) {
  return {id, "标题" + id, price, price, "http://item/item.htm?id=" + id, "", "/p/a.csv", at};
}

TEST(StoreOpen, ANewRecordKeepsPackagesAndAnswersTheLatestCopyOfEachId) {
  TempDir dir;
  const std::string path = dir.file("fenlio.db");
  {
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
  const auto states = store->copiedStates({"1", "2", "3"}, &error);
  ASSERT_TRUE(states);
  ASSERT_EQ(states->size(), 2u);
  EXPECT_EQ(states->at("1").listedPrice, "8.00");
  EXPECT_EQ(states->at("1").copiedAt, 300);
  EXPECT_EQ(states->at("2").listedPrice, "5.00");
  const auto history = store->history(&error);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 3u);
  // The shop came from what the collect saw; the package path from its own table.
  EXPECT_EQ((*history)[0].shop, "http://shop/");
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

TEST(StoreAllowance, AnOlderRecordGainsTheAllowanceAndKeepsWhatItHeld) {
  TempDir dir;
  const std::string path = dir.file("fenlio.db");
  Error error;
  {
    auto store = Store::open(path, &error);
    ASSERT_TRUE(store) << error.message;
    ASSERT_TRUE(store->recordPackage("/p/a.csv", {item("1", "9.00", 200)}, &error));
  }
  sql(path, "DROP TABLE allowance_calls; DROP TABLE allowance_bans; PRAGMA user_version=" +
                std::to_string(Store::kSchemaVersion - 1));
  auto store = Store::open(path, &error);
  ASSERT_TRUE(store) << error.message;
  EXPECT_EQ(store->history(&error)->size(), 1u);
  ASSERT_TRUE(store->banKey("k1", 900, &error)) << error.message;
  EXPECT_EQ((*store->allowance(1, 0, &error))["k1"].banUntil, 900);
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
  EXPECT_EQ(store->addWatch("http://a/", "店铺", 1, &error), std::optional<bool>(true));
  EXPECT_EQ(store->addWatch("http://a/", "店铺", 2, &error), std::optional<bool>(false));
  CopiedItem fromA = item("7", "1", 5);
  fromA.shop = "http://a/";
  ASSERT_TRUE(store->recordPackage("/p/x.csv", {fromA, item("8", "1", 5)}, &error));
  ASSERT_TRUE(store->markWatchRun("http://a/", 9, &error));
  const auto shops = store->watches(&error);
  ASSERT_TRUE(shops);
  ASSERT_EQ(shops->size(), 1u);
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
  EXPECT_EQ(store->seenIds("s", &error), std::optional<std::vector<std::string>>({"1", "2", "3"}));
}

// Each case makes a file that must be refused, by name and unchanged.
struct Refusal {
  const char* name;
  Error::Code code;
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
       sql(p, "PRAGMA user_version=7");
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
    EXPECT_EQ(readFile(path), before);
  }
}

TEST(StoreOpen, AFolderOrAMissingFolderIsRefusedAndNothingIsMade) {
  TempDir dir;
  Error error;
  EXPECT_FALSE(Store::open(dir.path(), &error));
  EXPECT_EQ(error.code, Error::Code::Folder);
  const std::string nested = dir.file("no/such/fenlio.db");
  EXPECT_FALSE(Store::open(nested, &error));
  EXPECT_EQ(error.code, Error::Code::NoFolder);
  EXPECT_FALSE(std::filesystem::exists(dir.file("no")));
  // The default place makes its folder.
  OpenOptions makeIt;
  makeIt.createFolder = true;
  EXPECT_TRUE(Store::open(nested, &error, makeIt)) << error.message;
}

TEST(StoreOpen, AReadOnlyRecordIsRefused) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  TempDir dir;
  const std::string path = dir.file("fenlio.db");
  Error error;
  Store::open(path, &error).reset();
  sql(path, "PRAGMA journal_mode=DELETE");
  ::chmod(path.c_str(), 0444);
  ::chmod(dir.path().c_str(), 0555);
  EXPECT_FALSE(Store::open(path, &error));
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(error.code, Error::Code::ReadOnly) << error.message;
  EXPECT_NE(error.message.find(path), std::string::npos);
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
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_TRUE(Store::open(path, &error, quick)) << error.message;
}

TEST(StoreCrash, AWriterKilledAtAnyMomentLeavesWholePackagesOrNoneAndAnIntactFile) {
  TempDir dir;
  const std::string path = dir.file("fenlio.db");
  Error error;
  Store::open(path, &error).reset();
  constexpr int kItems = 50;
  for (int round = 0; round < 5; ++round) {
    const pid_t child = ::fork();
    if (child == 0) {
      auto store = Store::open(path, &error);
      if (!store) ::_exit(1);
      for (int n = 0;; ++n) {
        std::vector<CopiedItem> items;
        for (int i = 0; i < kItems; ++i) items.push_back(item(std::to_string(n * kItems + i), "1", n));
        store->recordPackage("/p/" + std::to_string(round) + "-" + std::to_string(n) + ".csv", items, &error);
      }
    }
    ::usleep(static_cast<useconds_t>(20000 + 15000 * round));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  EXPECT_EQ(integrity(path), "ok");
  auto store = Store::open(path, &error);
  ASSERT_TRUE(store) << error.message;
  const auto history = store->history(&error);
  ASSERT_TRUE(history);
  std::map<std::string, int> perPackage;
  for (const CopiedItem& c : *history) ++perPackage[c.packagePath];
  EXPECT_FALSE(perPackage.empty());
  for (const auto& [package, count] : perPackage) EXPECT_EQ(count, kItems) << package;
}

}  // namespace
}  // namespace fenlio::store
