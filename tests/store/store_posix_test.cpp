// The record against POSIX's own ways: permission bits a user set, and a
// writer forked and killed at any moment (Windows has no fork; its
// processes are killed the same way in the watch command's tests).
// The record: what opening refuses, what it keeps, and a writer killed
// part way through.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "store/store.h"
#include "store_helpers.h"
#include "support/tempdir.h"

namespace fenlio::store {
namespace {

using fenlio::testing::readFile;
using fenlio::testing::TempDir;
using fenlio::testing::writeFile;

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
