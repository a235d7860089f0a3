/*
 * Checks two texts made from the fields of a clock reading: the Chinese time text for the log and
 * a count of seconds or milliseconds since 1970. Most tests pass fixed readings, so the results do
 * not depend on the machine's clock or zone.
 */
#include "base/timetext.h"

#include <gtest/gtest.h>

namespace fenlio {
namespace {

ClockReading at(int y, int mo, int d, int h, int mi, int s, int ms = 0) { return {y, mo, d, h, mi, s, ms}; }

TEST(LogTimeText, OmitsTrailingZeroFields) {
  EXPECT_EQ(logTimeText(at(2014, 2, 8, 9, 5, 3)), "2014年2月8日9时5分3秒");
  EXPECT_EQ(logTimeText(at(2014, 2, 8, 10, 5, 0)), "2014年2月8日10时5分");
  EXPECT_EQ(logTimeText(at(2014, 2, 8, 10, 0, 0)), "2014年2月8日10时");
  EXPECT_EQ(logTimeText(at(2014, 2, 8, 0, 0, 0)), "2014年2月8日");
  // Only zeros at the end are left out; those before a non-zero field stay.
  EXPECT_EQ(logTimeText(at(2014, 2, 8, 0, 0, 7)), "2014年2月8日0时0分7秒");
}

// The fields are always taken as UTC+8, so 08:00:00 on the first day is 0, and one second and 5 ms
// later is 1005.
TEST(EpochTimeText, CountsFromEightOClockOfTheLocalClock) {
  EXPECT_EQ(epochTimeTextOf(at(1970, 1, 1, 8, 0, 0), true), "0");
  EXPECT_EQ(epochTimeTextOf(at(1970, 1, 1, 8, 0, 1, 5), false), "1005");
  // 2014-02-08 09:05:03 read on a UTC+8 clock is Unix time 1391821503.
  EXPECT_EQ(epochTimeTextOf(at(2014, 2, 8, 9, 5, 3), true), "1391821503");
  EXPECT_EQ(epochTimeTextOf(at(2014, 2, 8, 9, 5, 3, 42), false), "1391821503042");
  EXPECT_EQ(epochTimeTextOf(at(2024, 2, 29, 23, 59, 59), true), "1709222399");
}

TEST(EpochTimeText, MillisecondsHaveThreeMoreDigits) {
  // One reading serves both calls, so they cannot fall into different seconds.
  const ClockReading r = localClockNow();
  EXPECT_EQ(epochTimeTextOf(r, false).size(), epochTimeTextOf(r, true).size() + 3);
}

}  // namespace
}  // namespace fenlio
