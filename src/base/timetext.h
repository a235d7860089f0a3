#pragma once
// The time texts of the operation log and of generated file names.
#include <cstdint>
#include <ctime>
#include <string>

namespace fenlio {

// Broken-down local clock reading, to the millisecond.
struct ClockReading {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
};

ClockReading localClockNow();
// The fields of a broken-down time.
ClockReading clockReadingOf(const std::tm& tm, int millisecond = 0);

// "2014年2月8日9时5分3秒": the date, then only as much of the time as is not zero
// from the second downwards (10:05:00 gives "...10时5分", midnight the date alone).
std::string logTimeText(const ClockReading& reading);
std::string logTimeTextNow();

// Seconds (or milliseconds) of the local clock since 1970-01-01 08:00:00 of
// the same clock, with no time-zone conversion.
std::int64_t epochSecondsOf(const ClockReading& reading);
std::string epochTimeTextOf(const ClockReading& reading, bool inSeconds);
std::string EpochTimeText(bool inSeconds);

// `seconds` since 1970 (UTC) as local time in a strftime format ("%Y-%m-%d").
std::string localTimeText(std::int64_t seconds, const char* format);

}  // namespace fenlio
