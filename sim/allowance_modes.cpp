/*
 * Keeps call limits for simulators and builds the error XML for a call that exceeds one. Each
 * simulator's settings and counters sit in one global map behind one mutex, which the public
 * functions take themselves. A call is tested against the second, day and minute windows in that
 * order and is counted only after passing all three. Windows are fixed rather than sliding: a
 * counter drops to zero when its window's number changes. A simulator with no stored settings
 * answers empty and counts nothing.
 */
#include "sim/allowance_modes.h"

#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

namespace fenlio::sim {
namespace {

using Clock = std::chrono::steady_clock;

// Index -1 matches no real window, so the first call to full() starts a counting window.
struct Window {
  long long index = -1;
  int calls = 0;
};

// The per-second window is shared by all keys, while minute and day windows are held per app key.
// `since` is the zero point for every window except the 86400-second day.
struct State {
  AllowanceModes modes;
  Clock::time_point since = Clock::now();
  std::map<std::string, Window> minute, day;
  Window second;
  int limited = 0;
};

// Not recursive: a function holding it must not call another that locks it.
std::mutex gMutex;
std::map<const Simulator*, State> gStates;

std::string limitedAnswer(const AllowanceModes& m, const std::string& subCode, long long left) {
  std::string subMsg;
  if (m.banWithoutSeconds) {
    subMsg = "Call limited, please try again later";
  } else {
    subMsg = "This ban will last for " + std::to_string(m.banSeconds.value_or(left)) + " more seconds";
  }
  return "<?xml version=\"1.0\" encoding=\"utf-8\" ?><error_response><code>7</code><msg>App Call Limited</msg>"
         "<sub_code>" + subCode + "</sub_code><sub_msg>" + subMsg + "</sub_msg></error_response>";
}

// The window `elapsedMs` falls in, and the whole seconds left of it.
std::pair<long long, long long> windowOf(long long elapsedMs, long long lengthMs) {
  // With a 60000 ms window, 61500 ms elapsed gives index 1 and 58500 ms left, rounded up to 59
  // seconds. Rounding up means the answer never says 0 seconds.
  const long long index = elapsedMs / lengthMs;
  const long long leftMs = (index + 1) * lengthMs - elapsedMs;
  return {index, (leftMs + 999) / 1000};
}

// Whether `w` is full in the window `index` (a new window starts empty).
bool full(Window& w, long long index, int limit) {
  if (w.index != index) w = Window{index, 0};
  return w.calls >= limit;
}

bool number(const std::string& text, long long& out) {
  if (text.empty() || text.size() > 19) return false;
  std::size_t used = 0;
  try {
    out = std::stoll(text, &used);
  } catch (...) {
    return false;
  }
  // Trailing characters fail here, so "12x" is refused although stoll reads 12.
  return used == text.size();
}

}  // namespace

void setAllowanceModes(Simulator& sim, const AllowanceModes& modes) {
  std::lock_guard lock(gMutex);
  State fresh;
  fresh.modes = modes;
  // Replacing the whole State also restarts the clock and clears the limited count.
  gStates[&sim] = std::move(fresh);
}

AllowanceModes allowanceModes(const Simulator& sim) {
  std::lock_guard lock(gMutex);
  const auto it = gStates.find(&sim);
  return it == gStates.end() ? AllowanceModes{} : it->second.modes;
}

int limitedAnswers(const Simulator& sim) {
  std::lock_guard lock(gMutex);
  const auto it = gStates.find(&sim);
  return it == gStates.end() ? 0 : it->second.limited;
}

bool setAllowanceMode(AllowanceModes& m, const std::string& name, const std::string& value, std::string& error) {
  if (name == "ban_seconds") {
    long long n = 0;
    m.banWithoutSeconds = value == "none";
    if (m.banWithoutSeconds) return true;
    if (!number(value, n)) {
      error = "ban_seconds must be a number or none, not " + value;
      return false;
    }
    m.banSeconds = n;
    return true;
  }
  const std::map<std::string, int AllowanceModes::*> fields = {{"per_minute", &AllowanceModes::perMinute},
                                                              {"minute_seconds", &AllowanceModes::minuteSeconds},
                                                              {"per_day", &AllowanceModes::perDay},
                                                              {"day_seconds", &AllowanceModes::daySeconds},
                                                              {"per_second", &AllowanceModes::perSecond}};
  const auto it = fields.find(name);
  if (it == fields.end()) {
    error = "unknown allowance setting " + name;
    return false;
  }
  long long n = 0;
  const bool length = name == "minute_seconds" || name == "day_seconds";
  // Window lengths start at 1 because windowOf divides by them; a limit may be 0, which turns it
  // off. The upper bound keeps the cast to int lossless.
  if (!number(value, n) || n < (length ? 1 : 0) || n > 100000000) {
    error = name + " must be a whole number" + (length ? " from 1" : "") + ", not " + value;
    return false;
  }
  m.*(it->second) = static_cast<int>(n);
  return true;
}

bool setAllowanceModes(Simulator& sim, const std::multimap<std::string, std::string>& settings, std::string& error) {
  // Parsing into a local copy leaves the settings in force untouched when a value is refused.
  AllowanceModes modes;
  for (const auto& [name, value] : settings) {
    if (!setAllowanceMode(modes, name, value, error)) return false;
  }
  setAllowanceModes(sim, modes);
  return true;
}

std::string allowanceAnswer(Simulator& sim, const std::string& appKey) {
  std::lock_guard lock(gMutex);
  const auto found = gStates.find(&sim);
  if (found == gStates.end()) return {};
  State& s = found->second;
  const AllowanceModes& m = s.modes;
  const long long elapsedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - s.since).count();
  // A limited call counts nowhere; an answered one everywhere.
  const auto [second, secondLeft] = windowOf(elapsedMs, 1000);
  if (m.perSecond > 0 && full(s.second, second, m.perSecond)) {
    ++s.limited;
    return limitedAnswer(m, "accesscontrol.limited-by-api-access-count", secondLeft);
  }
  long long day = 0;
  long long dayLeft = 0;
  if (m.daySeconds == 86400) {
    // The platform's day: from Beijing midnight.
    const long long beijing = static_cast<long long>(std::time(nullptr)) + 8 * 3600;
    // The 8 hours are added before dividing, so the day number changes at 16:00 UTC. At 16:30 UTC,
    // 1800 seconds of the Beijing day are gone and 84600 are left.
    day = beijing / 86400;
    dayLeft = 86400 - beijing % 86400;
  } else {
    std::tie(day, dayLeft) = windowOf(elapsedMs, m.daySeconds * 1000LL);
  }
  // Map references survive later insertions, so this one is still good at the increment below.
  Window& dayCount = s.day[appKey];
  if (m.perDay > 0 && full(dayCount, day, m.perDay)) {
    ++s.limited;
    return limitedAnswer(m, "accesscontrol.limited-by-app-access-count", dayLeft);
  }
  const auto [minute, minuteLeft] = windowOf(elapsedMs, m.minuteSeconds * 1000LL);
  Window& minuteCount = s.minute[appKey];
  if (m.perMinute > 0 && full(minuteCount, minute, m.perMinute)) {
    ++s.limited;
    return limitedAnswer(m, "accesscontrol.limited-by-app-api-access-count", minuteLeft);
  }
  // Called only to roll the windows over; the results are ignored. A limit of 0 skips its check
  // above, so without this its counter would keep an old index.
  full(s.second, second, 0);
  full(dayCount, day, 0);
  full(minuteCount, minute, 0);
  ++s.second.calls;
  ++dayCount.calls;
  ++minuteCount.calls;
  return {};
}

void installAllowanceControl(Simulator& sim) {
  {
    // A simulator built where an earlier one was starts without limits.
    std::lock_guard lock(gMutex);
    gStates.erase(&sim);
  }
  // The handler holds a reference to the simulator and takes no lock itself, since both functions
  // it calls do.
  sim.route("GET", "gw", "/sim/allowance", [&sim](const httplib::Request& req, httplib::Response& res) {
    std::string error;
    if (!setAllowanceModes(sim, req.params, error)) {
      res.status = 400;
      res.set_content(error + "\n", "text/plain");
      return;
    }
    const AllowanceModes modes = allowanceModes(sim);
    res.set_content("per_minute=" + std::to_string(modes.perMinute) + " per_day=" + std::to_string(modes.perDay) +
                        " per_second=" + std::to_string(modes.perSecond) + "\n",
                    "text/plain");
  });
}

}  // namespace fenlio::sim
