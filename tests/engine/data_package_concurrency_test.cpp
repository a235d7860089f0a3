/*
 * Fills one data package from eight threads at once, writes it to a file and reads that back, to
 * show that concurrent appends neither lose, repeat nor mix rows.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "engine/csv_reader.h"
#include "engine/data_package.h"
#include "support/tempdir.h"

namespace fenlio::engine {
namespace {

TEST(DataPackageConcurrency, ManyWorkersLoseNoRow) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 400;
  DataPackage package("detail.example.test");
  package.reset();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&package, t] {
      for (int i = 0; i < kPerThread; ++i) {
        ItemRecord r;
        // Unique over all threads: thread 2 covers 800 to 1199.
        r.num_iid = std::to_string(t * kPerThread + i);
        r.title = "宝贝 " + r.num_iid;
        // Every fourth item gave no row.
        if (i % 4 == 3) r.title.clear();
        // Lengths from 0 to 300 give rows of different sizes.
        r.desc = std::string(static_cast<std::size_t>(i % 7) * 50, 'd');
        package.appendRecord(r, 5);
      }
    });
  }
  for (auto& th : threads) th.join();

  // 3200 items less the quarter without a title: 2400 rows and 800 failures.
  constexpr int kRows = kThreads * kPerThread * 3 / 4;
  EXPECT_EQ(package.rowCount(), kRows);
  testing::TempDir dir;
  RunLog log;
  ASSERT_TRUE(package.complete(log, 1, kThreads * kPerThread, kThreads * kPerThread, dir.file("p.csv"), 5).ok);
  EXPECT_EQ(package.failureCount(), kThreads * kPerThread - kRows);

  std::vector<testing::CsvRecord> rows;
  ASSERT_TRUE(testing::readCsv(text::gbkToUtf8(testing::readFile(dir.file("p.csv"))), rows));
  // Layout 5 puts three header lines before the rows.
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows) + 3);
  std::set<std::string> ids;
  for (std::size_t i = 3; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 48u);
    EXPECT_EQ(rows[i][0], "宝贝 " + rows[i][36]);  // no row mixed with another
    ids.insert(rows[i][36]);
  }
  // The set drops repeats, so equal sizes mean no row was written twice.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kRows));
}

}  // namespace
}  // namespace fenlio::engine
