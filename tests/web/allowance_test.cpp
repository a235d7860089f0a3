// The allowance's rules without a gateway: what a limited answer says, the
// platform's day, and which credential may call when some are held.
#include "web/allowance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <thread>

namespace fenlio::web {
namespace {

using namespace std::chrono_literals;

// banSecondsIn() reports the number as it stands, negative or huge, and leaves its bounding to
// answered(). A number too large for long long comes back as 86400000000 seconds, a million days,
// and so still counts as unreasonable; nullopt means that no number was named.
TEST(AllowanceAnswers, TheBansLengthIsReadFromSubMsg) {
  struct Case {
    std::string subMsg;
    std::optional<long long> seconds;
  };
  const std::vector<Case> cases = {
      {"This ban will last for 71 more seconds", 71},
      {"This ban will last for 0 more seconds", 0},
      {"This ban will last for -5 more seconds", -5},
      {"This ban will last for 1000000000000 more seconds", 1000000000000LL},
      {"This ban will last for 99999999999999999999999 more seconds", 86400000000LL},  // absurd stays absurd
      {"This ban will last for more seconds", std::nullopt},
      {"Call limited, please try again later", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subMsg);
    EXPECT_EQ(banSecondsIn(c.subMsg), c.seconds);
  }
}

// The sub code decides where it is known, and code 7 alone still means a limit on the key. Code 15
// does not settle it: the same code with "isv.item-not-exist" is an ordinary error. "70" guards
// against matching 7 as a prefix.
TEST(AllowanceAnswers, LimitedAnswersAreToldFromErrorsBySubCodeOrCode) {
  using Kind = LimitAnswer::Kind;
  struct Case {
    std::string code, subCode;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"7", "accesscontrol.limited-by-app-access-count", Kind::Daily},
      {"7", "accesscontrol.limited-by-app-api-access-count", Kind::Key},
      {"7", "accesscontrol.limited-by-api-access-count", Kind::Method},
      {"7", "", Kind::Key},
      {"15", "isv.access-limited", Kind::Key},
      {"15", "isp.call-limited", Kind::Key},
      {"", "accesscontrol.limited-by-session", Kind::Key},
      {"15", "isv.item-not-exist:invalid-numIid", Kind::None},
      {"11", "isv.permission-api-package-limit", Kind::None},
      {"", "", Kind::None},
      {"70", "", Kind::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code + " " + c.subCode);
    // Each case gets the same message with a ban length in it, so the kind can come from the codes
    // alone.
    EXPECT_EQ(readLimitAnswer(c.code, c.subCode, "This ban will last for 3 more seconds").kind, c.kind);
  }
}

// The day is the count of whole days since 1970 after adding eight hours: 1798646399 + 28800 is
// one second short of 20818 * 86400, hence day 20817 with 1 second left. Exactly at midnight a
// full 86400 seconds remain, not 0. The last case, -28801, needs rounding down, since a division
// that cuts towards zero would give day 0 instead of -1.
TEST(AllowanceAnswers, ThePlatformsDayTurnsAtBeijingMidnight) {
  // 2026-12-30 15:59:59 UTC is 23:59:59 in Beijing; a second later the day turns.
  constexpr std::int64_t kLastSecond = 1798646399;
  struct Case {
    std::int64_t unix;
    std::int64_t day;
    std::int64_t toMidnight;
  };
  const std::vector<Case> cases = {
      {kLastSecond, 20817, 1},
      {kLastSecond + 1, 20818, 86400},
      {kLastSecond - 86399, 20817, 86400},  // Beijing midnight itself
      {kLastSecond - 8 * 3600, 20817, 8 * 3600 + 1},  // UTC midnight is 08:00 in Beijing
      {0, 0, 16 * 3600},
      {-8 * 3600 - 1, -1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unix);
    EXPECT_EQ(beijingDay(c.unix), c.day);
    EXPECT_EQ(secondsToBeijingMidnight(c.unix), c.toMidnight);
  }
}

// The record as a map, so two allowances can share it.
class MemoryBook : public AllowanceBook {
 public:
  // Joins the day's counts and the bans still running into one state for each key; a key with
  // neither is left out. A ban ending exactly at `now` is over.
  std::optional<std::map<std::string, KeyState>> read(std::int64_t day, std::int64_t now, std::string* error) override {
    if (broken) {
      *error = "the record x.db: the file is damaged";
      return std::nullopt;
    }
    std::map<std::string, KeyState> out;
    for (const auto& [key, calls] : calls_) {
      if (key.second == day) out[key.first].calls = calls;
    }
    for (const auto& [key, until] : bans_) {
      if (until > now) out[key].banUntil = until;
    }
    return out;
  }
  bool addCall(const std::string& appKey, std::int64_t day, std::string* error) override {
    if (locked) {
      *error = "the record x.db: another program holds it (database is locked)";
      return false;
    }
    ++calls_[{appKey, day}];
    return true;
  }
  bool ban(const std::string& appKey, std::int64_t until, std::string*) override {
    // A ban is never shortened: a later report with an earlier end keeps the longer one. A new key
    // starts from 0.
    bans_[appKey] = std::max(bans_[appKey], until);
    return true;
  }
  // The day is part of the key, so a new day counts from nothing while older counts stay.
  std::map<std::pair<std::string, std::int64_t>, std::int64_t> calls_;
  std::map<std::string, std::int64_t> bans_;
  // Makes read() alone fail; addCall() and ban() go on working.
  bool broken = false;
  bool locked = false;  // read, but not written: another program's write holds it
};

LimitAnswer limited(LimitAnswer::Kind kind, std::optional<long long> seconds) { return {kind, seconds}; }

Allowance::Options withBook(std::shared_ptr<AllowanceBook> book, AllowanceLimits limits = {}) {
  Allowance::Options o;
  o.limits = limits;
  o.book = std::move(book);
  return o;
}

// ask() takes the number, from 1, of the credential whose turn it is and grants that one or
// another that is free; credential 0 means that none may call now and `wait` says for how long.
// The three bans of 30, 10 and 20 seconds show that the wait follows the shortest, not the first
// or the latest.
TEST(AllowanceChoice, AHeldCredentialIsPassedOverUntilEveryOneIsHeld) {
  Allowance a({"k1", "k2", "k3"}, {});
  EXPECT_EQ(a.ask(1).credential, 1);
  const auto lines = a.answered(1, limited(LimitAnswer::Kind::Key, 30));
  // One line alone, since two credentials are still free and nobody has to wait.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "  接口调用受限：第 1 个凭据暂停使用 30 秒\r\n");
  EXPECT_EQ(a.ask(1).credential, 2);
  EXPECT_EQ(a.ask(3).credential, 3);
  EXPECT_EQ(a.ask(3).credential, 3);  // the turn wraps past the held first
  EXPECT_EQ(a.answered(2, limited(LimitAnswer::Kind::Key, 10)).size(), 1u);
  // The last free one held: its ban, then the wait, the first ban to end.
  EXPECT_EQ(a.answered(3, limited(LimitAnswer::Kind::Daily, 20)),
            (std::vector<std::string>{"  接口调用受限：第 3 个凭据暂停使用 20 秒\r\n",
                                      "  接口调用受限：所有凭据暂停使用，10 秒后继续\r\n"}));
  const Allowance::Grant first = a.ask(1);
  EXPECT_EQ(first.credential, 0);
  EXPECT_TRUE(first.held);
  EXPECT_FALSE(first.announce);  // said already
  EXPECT_GT(first.wait, 9s);
  EXPECT_LE(first.wait, 10s);
  // freeAt is a wall-clock time, unlike `wait`, hence the second of tolerance on each side.
  EXPECT_NEAR(static_cast<double>(first.freeAt), static_cast<double>(std::time(nullptr) + 10), 1.0);
}

// With 15 minutes allowed, the ban of 30 seconds can be waited out, so answered() returns both the
// ban's line and the wait's, and no later ask() announces it. With 0 minutes the wait is beyond
// the limit: answered() returns the ban's line alone, and the first ask() carries the
// announcement, the second not.
TEST(AllowanceChoice, AWaitIsSaidOnceByTheFirstToMeetItAndNotWhenTheRunWillEndInstead) {
  struct Case {
    int maxWaitMinutes;
    bool said;
  };
  for (const Case c : {Case{15, true}, Case{0, false}}) {
    SCOPED_TRACE(c.maxWaitMinutes);
    Allowance::Options o;
    o.limits.maxWaitMinutes = c.maxWaitMinutes;
    Allowance a({"k1"}, o);
    const auto lines = a.answered(1, limited(LimitAnswer::Kind::Key, 30));
    EXPECT_EQ(lines.size(), c.said ? 2u : 1u);
    // A wait not yet said goes to the first asker.
    EXPECT_EQ(a.ask(1).announce, !c.said);
    EXPECT_FALSE(a.ask(1).announce);
  }
}

// Without a length the ban doubles with each limited answer in a row: 1, 2, then 4 seconds after
// two earlier ones, and 60 rather than 4096 after twelve. A negative length becomes a second and a
// trillion is cut at Beijing midnight, both with a line saying so. A daily limit without a number
// also lasts to midnight, but that is expected and gets no such line.
TEST(AllowanceChoice, BanLengthsThatSayNothingOrNonsenseAreBounded) {
  using Kind = LimitAnswer::Kind;
  struct Case {
    std::string what;
    Kind kind;
    std::optional<long long> seconds;
    int repeat;  // answers in a row before the one looked at
    long long expected;  // -1: to Beijing midnight
    bool line;           // says the length was unusable
  };
  const std::vector<Case> cases = {
      {"named", Kind::Key, 12, 0, 12, false},
      {"zero is a second", Kind::Key, 0, 0, 1, false},
      {"none: 1 s", Kind::Key, std::nullopt, 0, 1, false},
      {"none again: doubled", Kind::Key, std::nullopt, 2, 4, false},
      {"none at length: 60 s", Kind::Key, std::nullopt, 12, 60, false},
      {"negative", Kind::Key, -5, 0, 1, true},
      {"a trillion", Kind::Key, 1000000000000LL, 0, -1, true},
      {"daily without a number", Kind::Daily, std::nullopt, 0, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Allowance a({"k1"}, {});
    for (int i = 0; i < c.repeat; ++i) a.answered(1, limited(c.kind, c.seconds));
    // Taken before answered(), so that the time to midnight is measured from the same moment, give
    // or take the second the check allows.
    const std::int64_t now = std::time(nullptr);
    const auto lines = a.answered(1, limited(c.kind, c.seconds));
    const long long expected = c.expected >= 0 ? c.expected : secondsToBeijingMidnight(now);
    const Allowance::Grant g = a.ask(1);
    ASSERT_EQ(g.credential, 0);
    EXPECT_NEAR(std::chrono::duration<double>(g.wait).count(), static_cast<double>(expected), 1.0);
    const bool said = std::any_of(lines.begin(), lines.end(),
                                  [](const std::string& l) { return l.find("封禁时长不合理") != std::string::npos; });
    EXPECT_EQ(said, c.line);
  }
}

// Both rounds ban twice without a length. With no ordinary answer in between, the second ban
// doubles to 2 seconds; with one, it is 1 second again.
TEST(AllowanceChoice, AnAnswerAfterABanStartsTheDoublingAfresh) {
  for (const bool answeredBetween : {false, true}) {
    SCOPED_TRACE(answeredBetween);
    Allowance a({"k1"}, {});
    a.answered(1, limited(LimitAnswer::Kind::Key, std::nullopt));
    // Just past the first ban of 1 second, so that the next ask() is granted.
    std::this_thread::sleep_for(1050ms);
    ASSERT_EQ(a.ask(1).credential, 1);
    if (answeredBetween) a.answered(1, {});
    a.answered(1, limited(LimitAnswer::Kind::Key, std::nullopt));
    const auto wait = a.ask(1).wait;
    EXPECT_EQ(wait <= 1s, answeredBetween);
    // Holds in both rounds, so a wait of nothing cannot pass for the short ban.
    EXPECT_GT(wait, 500ms);
  }
}

// The limit is met by credential 1, yet ask(2) has to wait as well: the pause belongs to the
// method, so changing keys does not help. As no key is held, there is no line to print and nothing
// to announce.
TEST(AllowanceChoice, TheMethodsLimitSlowsEveryCallWithoutHoldingAKey) {
  Allowance a({"k1", "k2"}, {});
  EXPECT_TRUE(a.answered(1, limited(LimitAnswer::Kind::Method, 2)).empty());
  const Allowance::Grant g = a.ask(2);
  EXPECT_EQ(g.credential, 0);
  EXPECT_FALSE(g.held);
  EXPECT_FALSE(g.announce);
  EXPECT_GT(g.wait, 1s);
}

TEST(AllowanceChoice, AKnownAllowanceSpreadsCallsAndKeepsToTheDay) {
  AllowanceLimits limits;
  limits.perMinute = 2;
  limits.perDay = 3;
  Allowance::Options o;
  o.limits = limits;
  // Shortens the pacing's minute to a second so the test need not wait for real ones; the day
  // keeps its length.
  o.minute = 1000ms;
  Allowance a({"k1"}, o);
  EXPECT_EQ(a.callsLeftToday(), 3);
  EXPECT_EQ(a.ask(1).credential, 1);
  // Two a "minute" of one second: the next one half a second on.
  const Allowance::Grant paced = a.ask(1);
  EXPECT_EQ(paced.credential, 0);
  EXPECT_FALSE(paced.held);
  EXPECT_GT(paced.wait, 400ms);
  EXPECT_LT(paced.wait, 600ms);
  // Windows sleeps whole milliseconds, cut down: a few more make sure the wait is over.
  std::this_thread::sleep_for(paced.wait + 5ms);
  EXPECT_EQ(a.ask(1).credential, 1);
  // This ask() is refused and costs nothing: three grants, not the number of questions, use up the
  // day's three.
  std::this_thread::sleep_for(a.ask(1).wait + 5ms);
  EXPECT_EQ(a.ask(1).credential, 1);
  EXPECT_EQ(a.callsLeftToday(), 0);
  // The day's three are spent: held to Beijing midnight, with no call made.
  const Allowance::Grant spent = a.ask(1);
  EXPECT_EQ(spent.credential, 0);
  EXPECT_TRUE(spent.held);
  EXPECT_NEAR(std::chrono::duration<double>(spent.wait).count(),
              static_cast<double>(secondsToBeijingMidnight(std::time(nullptr))), 2.0);
}

// Calls are counted when ask() grants them, without waiting for an answer. perDay applies to each
// key, so two keys give 20, less the four calls of the first program: 16. The ban on k1 does not
// lower that number.
TEST(AllowanceChoice, ProgramsSharingARecordSeeEachOthersBansAndCounts) {
  auto book = std::make_shared<MemoryBook>();
  AllowanceLimits limits;
  limits.perDay = 10;
  Allowance first({"k1", "k2"}, withBook(book, limits));
  Allowance second({"k1", "k2"}, withBook(book, limits));
  for (int i = 0; i < 4; ++i) ASSERT_EQ(first.ask(2).credential, 2);
  first.answered(1, limited(LimitAnswer::Kind::Key, 300));
  EXPECT_EQ(second.callsLeftToday(), 16);
  // The second program starts after the ban: it never calls with k1.
  EXPECT_EQ(second.ask(1).credential, 2);
  EXPECT_EQ(second.ask(1).credential, 2);
}

TEST(AllowanceChoice, AWallClockSetBackDoesNotStretchABanFromTheRecord) {
  auto book = std::make_shared<MemoryBook>();
  // The allowance reads this through a reference, so it must be declared first and outlive it.
  std::atomic<std::int64_t> wall{1798640000};
  Allowance::Options o = withBook(book);
  o.wallClock = [&wall] { return wall.load(); };
  // The record stores the end as a wall-clock time, here one second ahead.
  book->ban("k1", wall + 1, nullptr);
  Allowance a({"k1"}, o);
  EXPECT_EQ(a.ask(1).credential, 0);  // held by the record's ban
  wall -= 3600;                       // the clock jumps back an hour
  // By the moved clock the ban would end in about an hour; it must end after the second that was
  // left when it was read.
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(a.ask(1).credential, 1);
}

// One call a day, spent a second before midnight. In the same second nothing is left, and one
// second later the new day gives a call. A clock set back by a day must not give one: that would
// let the same allowance be spent twice.
TEST(AllowanceChoice, TheDaysCountStartsAfreshAtBeijingMidnight) {
  constexpr std::int64_t kBeforeMidnight = 1798646399;  // 23:59:59 in Beijing
  struct Case {
    std::int64_t later;
    bool free;
  };
  for (const Case c : {Case{0, false}, Case{1, true}, Case{-86400, false}}) {
    SCOPED_TRACE(c.later);
    std::atomic<std::int64_t> wall{kBeforeMidnight};
    Allowance::Options o;
    o.limits.perDay = 1;
    o.wallClock = [&wall] { return wall.load(); };
    Allowance a({"k1"}, o);
    ASSERT_EQ(a.ask(1).credential, 1);
    wall += c.later;
    EXPECT_EQ(a.ask(1).credential != 0, c.free);
  }
}

// A failing read must not stop the calls: the process goes on with its own counts and bans. The
// failure becomes a note, and takeNotes() hands notes over once, so its second call returns none.
TEST(AllowanceChoice, ARecordThatCannotBeReadIsSaidOnceAndTheProcessGoesOnAlone) {
  auto book = std::make_shared<MemoryBook>();
  book->broken = true;
  Allowance a({"k1"}, withBook(book));
  EXPECT_EQ(a.ask(1).credential, 1);
  a.answered(1, limited(LimitAnswer::Kind::Key, 30));
  EXPECT_EQ(a.ask(1).credential, 0);  // its own ban still holds
  const auto notes = a.takeNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("the record x.db: the file is damaged"), std::string::npos);
  EXPECT_TRUE(a.takeNotes().empty());
}

// The record goes on reading as if no call had been made, because none could be written. Taking
// its count at the fresh read would forget the first call and allow a fourth; the process must
// hold on to its own higher count.
TEST(AllowanceChoice, CallsTheRecordCannotTakeAreSaidOnceAndStillCountedHere) {
  auto book = std::make_shared<MemoryBook>();
  book->locked = true;
  AllowanceLimits limits;
  limits.perDay = 3;
  Allowance a({"k1"}, withBook(book, limits));
  EXPECT_EQ(a.ask(1).credential, 1);
  // The record is read afresh after a second, and reads well all along.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(a.ask(1).credential, 1);
  EXPECT_EQ(a.ask(1).credential, 1);
  EXPECT_EQ(a.ask(1).credential, 0);  // the day's three, counted by this process
  const auto notes = a.takeNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("接口调用次数无法记入记录"), std::string::npos) << notes[0];
  // Shows that the refusal above came from this process's count, as the record never received a
  // call.
  EXPECT_TRUE(book->calls_.empty());
}

}  // namespace
}  // namespace fenlio::web
