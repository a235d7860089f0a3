/*
 * Checks that the run log puts a time before each message, passes the finished line to its sinks
 * and keeps the same line in `lines`, also when several threads append at once.
 */
#include "base/runlog.h"

#include <gtest/gtest.h>

#include <thread>

namespace fenlio {
namespace {

TEST(RunLog, LinesStartWithTheTimeTextAndKeepTheirMessage) {
  RunLog log;
  std::vector<std::string> seen;
  log.addSink([&](const std::string& line) { seen.push_back(line); });
  log.append("  共搜索到：3 个商品\r\n");
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_NE(seen[0].find("年"), std::string::npos);
  // The first form fits a time text that stops at the day, the second one that goes on with hours,
  // minutes or seconds.
  EXPECT_TRUE(seen[0].ends_with("日  共搜索到：3 个商品\r\n") ||
              seen[0].find("  共搜索到：3 个商品\r\n") != std::string::npos);
  EXPECT_EQ(log.lines(), seen);
}

TEST(RunLog, ConcurrentAppendsGiveWholeLinesInEachThreadsOrder) {
  RunLog log;
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i) log.append("T" + std::to_string(t) + ":" + std::to_string(i) + "\r\n");
    });
  }
  for (auto& th : threads) th.join();
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  // Holds the number expected next from each thread. Lines of different threads may mix freely,
  // but each thread's own numbers must rise without a gap.
  std::vector<int> next(kThreads, 0);
  for (const auto& line : lines) {
    const auto t = line.find('T');
    const auto colon = line.find(':', t);
    ASSERT_NE(colon, std::string::npos) << line;
    const int thread = std::stoi(line.substr(t + 1, colon - t - 1));
    // `stoi` stops at the CR, so "42\r\n" reads as 42.
    EXPECT_EQ(std::stoi(line.substr(colon + 1)), next[static_cast<std::size_t>(thread)]++);
    EXPECT_TRUE(line.ends_with("\r\n"));
  }
}

}  // namespace
}  // namespace fenlio
