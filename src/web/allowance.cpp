#include "web/allowance.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace fenlio::web {

namespace {

using Clock = Allowance::Clock;

// No ban is taken longer than a day: past that the platform's day has
// turned and its counts with it.
constexpr long long kMaxBanSeconds = 86400;
constexpr long long kMaxUnnamedBanSeconds = 60;
constexpr std::int64_t kBeijingOffset = 8 * 3600;
constexpr auto kRefreshEvery = std::chrono::seconds(1);

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::int64_t systemWall() { return static_cast<std::int64_t>(std::time(nullptr)); }

// A ban without a length: 1 s, doubling with each one in a row, up to 60 s.
long long unnamedBan(int repeats) {
  return repeats >= 6 ? kMaxUnnamedBanSeconds : std::min(kMaxUnnamedBanSeconds, 1LL << repeats);
}

std::string number(long long n) { return std::to_string(n); }

}  // namespace

std::optional<long long> banSecondsIn(const std::string& subMsg) {
  static const std::string kBefore = "last for ";
  const std::size_t at = subMsg.find(kBefore);
  if (at == std::string::npos) return std::nullopt;
  std::size_t p = at + kBefore.size();
  const bool negative = p < subMsg.size() && subMsg[p] == '-';
  if (negative) ++p;
  const std::size_t digits = p;
  while (p < subMsg.size() && std::isdigit(static_cast<unsigned char>(subMsg[p])) != 0) ++p;
  if (p == digits) return std::nullopt;
  // Past 18 digits the number is absurd anyway: keep it absurd, not wrapped.
  if (p - digits > 18) return negative ? -kMaxBanSeconds * 1000000 : kMaxBanSeconds * 1000000;
  const long long n = std::stoll(subMsg.substr(digits, p - digits));
  return negative ? -n : n;
}

LimitAnswer readLimitAnswer(const std::string& code, const std::string& subCode, const std::string& subMsg) {
  LimitAnswer answer;
  const bool limitedSub = startsWith(subCode, "accesscontrol.limited-by") ||
                          startsWith(subCode, "isv.access-limited") || startsWith(subCode, "isp.call-limited");
  if (code != "7" && !limitedSub) return answer;
  answer.seconds = banSecondsIn(subMsg);
  if (startsWith(subCode, "accesscontrol.limited-by-api-access-count")) {
    answer.kind = LimitAnswer::Kind::Method;
  } else if (startsWith(subCode, "accesscontrol.limited-by-app-access-count")) {
    answer.kind = LimitAnswer::Kind::Daily;
  } else {
    answer.kind = LimitAnswer::Kind::Key;
  }
  return answer;
}

std::int64_t beijingDay(std::int64_t unixSeconds) {
  const std::int64_t local = unixSeconds + kBeijingOffset;
  return local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
}

std::int64_t secondsToBeijingMidnight(std::int64_t unixSeconds) {
  return (beijingDay(unixSeconds) + 1) * 86400 - kBeijingOffset - unixSeconds;
}

Allowance::Allowance(std::vector<std::string> appKeys, Options options) : options_(std::move(options)) {
  if (!options_.wallClock) options_.wallClock = systemWall;
  for (std::string& key : appKeys) keys_.push_back(Key{std::move(key)});
  day_ = beijingDay(options_.wallClock());
}

void Allowance::noteLocked(const std::string& line) { notes_.push_back(line); }

void Allowance::refreshLocked(Clock::time_point now, std::int64_t wall) {
  // Only a later day starts the count afresh: a clock set back keeps it.
  if (const std::int64_t day = beijingDay(wall); day > day_) {
    day_ = day;
    for (Key& k : keys_) k.calls = 0;
  }
  if (!options_.book || (lastRefresh_ != Clock::time_point{} && now - lastRefresh_ < kRefreshEvery)) return;
  lastRefresh_ = now;
  std::string error;
  const auto states = options_.book->read(day_, wall, &error);
  if (!states) {
    if (error != lastBookError_) {
      noteLocked("  接口调用额度记录无法读取，本次只按本程序所知的额度：" + error + "\r\n");
      lastBookError_ = error;
    }
    return;
  }
  lastBookError_.clear();
  for (Key& k : keys_) {
    const auto it = states->find(k.appKey);
    if (it == states->end()) continue;
    k.calls = std::max(k.calls, it->second.calls);
    // A ban is taken up once, on the steady clock: a wall clock set back
    // later cannot make it last longer.
    if (it->second.banUntil != 0 && it->second.banUntil != k.adoptedBan) {
      k.adoptedBan = it->second.banUntil;
      const std::int64_t left = std::clamp<std::int64_t>(it->second.banUntil - wall, 0, kMaxBanSeconds);
      k.heldUntil = std::max(k.heldUntil, now + std::chrono::seconds(left));
    }
  }
}

Clock::duration Allowance::firstFreeLocked(Clock::time_point now, std::int64_t wall, bool& allHeld) {
  Clock::time_point first = Clock::time_point::max();
  allHeld = true;
  for (Key& k : keys_) {
    if (options_.limits.perDay > 0 && k.calls >= options_.limits.perDay) {
      k.heldUntil = std::max(k.heldUntil, now + std::chrono::seconds(secondsToBeijingMidnight(wall)));
    }
    allHeld = allHeld && k.heldUntil > now;
    first = std::min(first, std::max({k.heldUntil, k.nextCall, methodPausedUntil_}));
  }
  return std::max(Clock::duration::zero(), first - now);
}

std::string allHeldLine(Clock::duration wait) {
  return "  接口调用受限：所有凭据暂停使用，" + std::to_string(std::chrono::ceil<std::chrono::seconds>(wait).count()) +
         " 秒后继续\r\n";
}

Allowance::Grant Allowance::ask(int preferred) {
  const Clock::time_point now = Clock::now();
  const std::int64_t wall = options_.wallClock();
  Grant grant;
  std::string calledKey;
  std::int64_t day = 0;
  {
    std::lock_guard lock(mutex_);
    refreshLocked(now, wall);
    const int n = static_cast<int>(keys_.size());
    if (n == 0) return grant;
    const AllowanceLimits& limits = options_.limits;
    const auto spentToday = [&](const Key& k) { return limits.perDay > 0 && k.calls >= limits.perDay; };
    if (methodPausedUntil_ <= now) {
      for (int step = 0; step < n; ++step) {
        const int i = ((std::max(preferred, 1) - 1 + step) % n + n) % n;
        Key& k = keys_[static_cast<std::size_t>(i)];
        if (k.heldUntil > now || k.nextCall > now || spentToday(k)) continue;
        ++k.calls;
        if (limits.perMinute > 0) {
          // Spread evenly, with a little room for the gateway's own clock.
          const auto interval = options_.minute * 102 / (100 * limits.perMinute);
          k.nextCall = std::max(now, k.nextCall) + interval;
        }
        waitAnnounced_ = false;
        grant.credential = i + 1;
        calledKey = k.appKey;
        day = day_;
        break;
      }
    }
    if (grant.credential == 0) {
      grant.wait = firstFreeLocked(now, wall, grant.held);
      grant.announce = grant.held && !waitAnnounced_;
      if (grant.announce) waitAnnounced_ = true;
      grant.freeAt = wall + std::chrono::ceil<std::chrono::seconds>(grant.wait).count();
      return grant;
    }
  }
  if (options_.book) {
    std::string error;
    if (!options_.book->addCall(calledKey, day, &error)) {
      std::lock_guard lock(mutex_);
      // Once a run: a record held by another program's write still reads,
      // and each read that succeeds clears lastBookError_.
      if (!unrecordedCallsSaid_) {
        noteLocked("  接口调用次数无法记入记录，本次只按本程序所知的额度：" + error + "\r\n");
        unrecordedCallsSaid_ = true;
      }
    }
  }
  return grant;
}

std::vector<std::string> Allowance::answered(int credential, const LimitAnswer& answer) {
  std::vector<std::string> lines;
  const Clock::time_point now = Clock::now();
  const std::int64_t wall = options_.wallClock();
  std::string bannedKey;
  std::int64_t banUntil = 0;
  {
    std::lock_guard lock(mutex_);
    if (credential < 1 || credential > static_cast<int>(keys_.size())) return lines;
    Key& k = keys_[static_cast<std::size_t>(credential - 1)];
    if (answer.kind == LimitAnswer::Kind::None) {
      k.repeats = 0;
      methodRepeats_ = 0;
      return lines;
    }
    const bool method = answer.kind == LimitAnswer::Kind::Method;
    int& repeats = method ? methodRepeats_ : k.repeats;
    long long seconds = 0;
    if (answer.seconds && *answer.seconds > kMaxBanSeconds) {
      seconds = secondsToBeijingMidnight(wall);
      lines.push_back("  网关给出的封禁时长不合理（" + number(*answer.seconds) + " 秒），按到北京时间午夜的 " +
                      number(seconds) + " 秒计\r\n");
    } else if (answer.seconds && *answer.seconds >= 0) {
      seconds = std::max(1LL, *answer.seconds);
      repeats = 0;
    } else if (answer.kind == LimitAnswer::Kind::Daily) {
      // The day's count is spent: the platform's day ends at Beijing midnight.
      seconds = secondsToBeijingMidnight(wall);
    } else {
      seconds = unnamedBan(repeats++);
      if (answer.seconds) {
        lines.push_back("  网关给出的封禁时长不合理（" + number(*answer.seconds) + " 秒），按 " + number(seconds) +
                        " 秒计\r\n");
      }
    }
    const Clock::time_point until = now + std::chrono::seconds(seconds);
    if (method) {
      methodPausedUntil_ = std::max(methodPausedUntil_, until);
      return lines;
    }
    const bool newlyHeld = k.heldUntil <= now;
    k.heldUntil = std::max(k.heldUntil, until);
    if (newlyHeld) {
      lines.push_back("  接口调用受限：第 " + number(credential) + " 个凭据暂停使用 " + number(seconds) + " 秒\r\n");
      // The last free credential held: the wait is said here, after it, by
      // the worker that met the ban (unless the run will end instead).
      bool allHeld = false;
      const Clock::duration wait = firstFreeLocked(now, wall, allHeld);
      if (allHeld && !waitAnnounced_ && wait <= std::chrono::minutes(options_.limits.maxWaitMinutes)) {
        waitAnnounced_ = true;
        lines.push_back(allHeldLine(wait));
      }
    }
    bannedKey = k.appKey;
    banUntil = wall + seconds;
    // Our own ban, back from the record, is not taken up again (its whole
    // seconds would stretch it).
    k.adoptedBan = banUntil;
  }
  if (options_.book) {
    std::string error;
    if (!options_.book->ban(bannedKey, banUntil, &error)) {
      lines.push_back("  接口调用的封禁无法记入记录，其他程序不知道它：" + error + "\r\n");
    }
  }
  return lines;
}

std::optional<std::int64_t> Allowance::callsLeftToday() {
  std::lock_guard lock(mutex_);
  if (options_.limits.perDay <= 0) return std::nullopt;
  const Clock::time_point now = Clock::now();
  lastRefresh_ = {};
  refreshLocked(now, options_.wallClock());
  std::int64_t left = 0;
  for (const Key& k : keys_) left += std::max<std::int64_t>(0, options_.limits.perDay - k.calls);
  return left;
}

std::vector<std::string> Allowance::takeNotes() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> notes;
  notes.swap(notes_);
  return notes;
}

}  // namespace fenlio::web
