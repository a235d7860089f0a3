#include "base/timetext.h"

#include <chrono>
#include <ctime>

#include "platform/process.h"

namespace fenlio {
namespace {
// Days since 1970-01-01 of a proleptic Gregorian date (no time zone involved).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // March counts as month 0 and February as 11. For 1970-01-01 this gives doy 306 in year 1969,
  // and the function returns 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}
}  // namespace

ClockReading localClockNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const std::tm tm = platform::localTime(t);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return clockReadingOf(tm, static_cast<int>(ms < 0 ? ms + 1000 : ms));
}

ClockReading clockReadingOf(const std::tm& tm, int millisecond) {
  ClockReading r;
  r.year = tm.tm_year + 1900;
  r.month = tm.tm_mon + 1;
  r.day = tm.tm_mday;
  r.hour = tm.tm_hour;
  r.minute = tm.tm_min;
  r.second = tm.tm_sec;
  r.millisecond = millisecond;
  return r;
}

std::string logTimeText(const ClockReading& r) {
  std::string out = std::to_string(r.year) + "年" + std::to_string(r.month) + "月" + std::to_string(r.day) + "日";
  if (r.second != 0) {
    // Zero hours and minutes are still written here: 00:00:05 gives "0时0分5秒".
    out += std::to_string(r.hour) + "时" + std::to_string(r.minute) + "分" + std::to_string(r.second) + "秒";
  } else if (r.minute != 0) {
    out += std::to_string(r.hour) + "时" + std::to_string(r.minute) + "分";
  } else if (r.hour != 0) {
    out += std::to_string(r.hour) + "时";
  }
  return out;
}

std::string logTimeTextNow() { return logTimeText(localClockNow()); }

std::int64_t epochSecondsOf(const ClockReading& r) {
  const std::int64_t days = daysFromCivil(r.year, static_cast<unsigned>(r.month), static_cast<unsigned>(r.day));
  // The fixed eight hours make a reading of 1970-01-01 08:00:00 give 0, whatever the machine's
  // zone.
  return days * 86400 + r.hour * 3600 + r.minute * 60 + r.second - 8 * 3600;
}

std::string epochTimeTextOf(const ClockReading& r, bool inSeconds) {
  std::int64_t value = epochSecondsOf(r);
  if (!inSeconds) value = value * 1000 + r.millisecond;
  return std::to_string(value);
}

std::string EpochTimeText(bool inSeconds) { return epochTimeTextOf(localClockNow(), inSeconds); }

std::string localTimeText(std::int64_t seconds, const char* format) {
  const auto t = static_cast<std::time_t>(seconds);
  const std::tm tm = platform::localTime(t);
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
  return std::string(buffer, n);
}

}  // namespace fenlio
