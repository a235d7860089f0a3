// What the platform tells of processes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "platform/process.h"

namespace fenlio::platform {
namespace {

std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// This test program started a moment ago: after an hour ago, not after now.
TEST(ProcessStart, IsTheProcessesOwnOnTheWallClock) {
  const std::int64_t now = nowMillis();
  EXPECT_TRUE(processStartedAfter(processId(), now - 3600 * 1000));
  EXPECT_FALSE(processStartedAfter(processId(), now));
}

TEST(ProcessStart, IsUnknownForANumberNoProcessHas) {
  EXPECT_FALSE(processStartedAfter(0, 0));
  EXPECT_FALSE(processStartedAfter(-1, 0));
  // Beyond what either system hands out (Linux: 2^22, Windows: multiples of 4).
  EXPECT_FALSE(processStartedAfter(0x7ffffffd, 0));
}

}  // namespace
}  // namespace fenlio::platform
