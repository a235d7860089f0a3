#pragma once
// The gateway's allowance: how often each application key may call. The
// gateway answers "App Call Limited" past a limit; this room keeps the bans
// those answers impose, today's calls per key, and the pace a known
// allowance asks for, and tells the run which credential may call now, or
// how long every one of them is held.
//
// Thread-safe: the run's workers ask at once. Nothing here blocks: a held
// run waits on its own checkpoint, so that Pause and Stop reach it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/deployment.h"

namespace fenlio::web {

// The allowance a deployment knows of (deploy.ini [allowance]).
using AllowanceLimits = Deployment::Allowance;

// What one gateway answer says about the allowance.
struct LimitAnswer {
  enum class Kind {
    None,    // not a limited answer
    Key,     // this key is held for a while
    Daily,   // this key's daily count is spent
    Method,  // the method's count for all keys: everyone slows down
  };
  Kind kind = Kind::None;
  // The ban's length as sub_msg gives it ("This ban will last for N more
  // seconds"); nothing when it names no number. May be absurd: see banFor.
  std::optional<long long> seconds;
};
LimitAnswer readLimitAnswer(const std::string& code, const std::string& subCode, const std::string& subMsg);
// The N of "... last for N more seconds", as written (negative, huge).
std::optional<long long> banSecondsIn(const std::string& subMsg);

// The platform's day: days since 1970-01-01 on Beijing time (UTC+8).
std::int64_t beijingDay(std::int64_t unixSeconds);
// Seconds from `unixSeconds` to the next Beijing midnight (1 to 86400).
std::int64_t secondsToBeijingMidnight(std::int64_t unixSeconds);

// "  接口调用受限：所有凭据暂停使用，N 秒后继续" for the log.
std::string allHeldLine(std::chrono::steady_clock::duration wait);

// Where bans and today's counts are shared with other programs (the record).
// Keys only, never a secret. Calls come from worker threads.
class AllowanceBook {
 public:
  struct KeyState {
    std::int64_t calls = 0;     // calls on `day`
    std::int64_t banUntil = 0;  // seconds since 1970; 0: none in force
  };
  virtual ~AllowanceBook() = default;
  // Today's calls and the bans in force at `now`, by key.
  virtual std::optional<std::map<std::string, KeyState>> read(std::int64_t day, std::int64_t now,
                                                              std::string* error) = 0;
  virtual bool addCall(const std::string& appKey, std::int64_t day, std::string* error) = 0;
  virtual bool ban(const std::string& appKey, std::int64_t until, std::string* error) = 0;
};

class Allowance {
 public:
  using Clock = std::chrono::steady_clock;
  struct Options {
    AllowanceLimits limits;
    // The length of the "minute" of perMinute (tests shorten it).
    std::chrono::milliseconds minute{60000};
    std::shared_ptr<AllowanceBook> book;  // null: this process alone
    // Seconds since 1970, for the platform's day and the record's bans only
    // (tests set it back and forth); empty: the system's clock.
    std::function<std::int64_t()> wallClock;
  };
  explicit Allowance(std::vector<std::string> appKeys, Options options);

  // The answer to "may I call now".
  struct Grant {
    int credential = 0;  // 1-based; 0: none is free
    // None free: how long until the first one is. `held` is true when bans
    // or the day's count hold every credential (a pace or the method's
    // pause only slows calls down).
    Clock::duration wait{};
    bool held = false;
    // True for the first asker of a wait on bans that was not said yet: it
    // says "接口调用受限：所有凭据暂停使用，N 秒后继续" (allHeldLine).
    bool announce = false;
    // The wall time the first credential is free again (seconds since 1970).
    std::int64_t freeAt = 0;
  };
  // The first free credential at or after `preferred` (1-based, in turn),
  // taken for one call and counted; or how long to wait.
  Grant ask(int preferred);
  // The answer of a call made with `credential`: a limited one holds that
  // key (or slows every call). Returns a line for the log when the answer
  // gave an unusable ban length, and when a key is newly held.
  std::vector<std::string> answered(int credential, const LimitAnswer& answer);

  // Calls left today under a known daily allowance, over every credential
  // (nothing when per_day is unknown).
  std::optional<std::int64_t> callsLeftToday();
  // Lines the record gave while reading or writing (each said once).
  std::vector<std::string> takeNotes();
  const AllowanceLimits& limits() const { return options_.limits; }

 private:
  struct Key {
    std::string appKey;
    Clock::time_point heldUntil{};  // a ban or the day's count
    int repeats = 0;                // bans without a length in a row
    std::int64_t adoptedBan = 0;    // the record's ban taken up last
    std::int64_t calls = 0;         // on day_
    Clock::time_point nextCall{};   // the pace of a known per-minute allowance
  };
  void refreshLocked(Clock::time_point now, std::int64_t wallNow);
  // How long until the first credential is free, and whether bans or the
  // day's count hold every one.
  Clock::duration firstFreeLocked(Clock::time_point now, std::int64_t wall, bool& allHeld);
  void noteLocked(const std::string& line);

  Options options_;
  std::mutex mutex_;
  std::vector<Key> keys_;
  std::int64_t day_ = 0;
  Clock::time_point methodPausedUntil_{};
  int methodRepeats_ = 0;
  Clock::time_point lastRefresh_{};
  bool waitAnnounced_ = false;
  std::vector<std::string> notes_;
  std::string lastBookError_;
  bool unrecordedCallsSaid_ = false;
};

}  // namespace fenlio::web
