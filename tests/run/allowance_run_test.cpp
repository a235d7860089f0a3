// Whole runs against the simulator's allowance modes: bans waited out, a
// run that ends with what it has, known allowances kept, a record shared.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

#include "base/text.h"
#include "base/timetext.h"
#include "run/batch_run.h"
#include "sim/allowance_modes.h"
#include "sim/catalogue.h"
#include "store/store.h"
#include "support/simfixture.h"
#include "watch/allowance_record.h"

namespace fenlio::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class AllowanceRun : public testing::SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    settings.load(temp().file("options.ini"));
  }

  std::unique_ptr<BatchRunner> makeRunner(int pairs, Deployment::Allowance known = {}) {
    web::CredentialList credentials;
    for (int i = 0; i < pairs; ++i) {
      const sim::SimCredential c = sim::simCredential(i);
      credentials.push_back({c.appKey, c.appSecret});
    }
    Deployment d = deployment();
    d.allowance = known;
    auto runner = std::make_unique<BatchRunner>(list, log, settings, d, credentials);
    runner->setFetchTimeout(10);
    runner->setAllowanceMinute(1000ms);
    runner->setAllowanceWaitHandler([this](int left) {
      std::lock_guard lock(waitsMutex);
      waits.push_back(left);
    });
    return runner;
  }

  // Catalogue items 1000001 onwards.
  void fill(int rows) {
    list.removeAll();
    for (int i = 1; i <= rows; ++i) {
      const std::string id = std::to_string(1000000 + i);
      list.appendRow("宝贝" + std::to_string(i), "9.90", "http://item.example/" + id, id);
    }
  }

  void limits(const std::multimap<std::string, std::string>& given) {
    std::string error;
    ASSERT_TRUE(sim::setAllowanceModes(sim(), given, error)) << error;
  }


  RunSummary runToEnd(BatchRunner& runner, const std::string& name) {
    const StartResult started = runner.start(temp().file(name));
    EXPECT_EQ(started.kind, StartResult::Kind::Started) << started.message;
    EXPECT_TRUE(runner.waitIdle(60s));
    EXPECT_TRUE(runner.waitWorkers(60s));
    return runner.lastSummary().value_or(RunSummary{});
  }

  int countLines(const std::string& part) const {
    const auto lines = log.lines();
    int n = 0;
    for (std::size_t i = from; i < lines.size(); ++i) n += lines[i].find(part) != std::string::npos ? 1 : 0;
    return n;
  }

  // Gateway calls of the item method so far.
  int gatewayCalls() {
    const auto lines = sim().requestLog();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.rfind("gw.", 0) == 0 && l.find("/router/rest") != std::string::npos;
    }));
  }

  // The gateway calls once none has arrived for a while: a call granted just
  // before a wait may still be on its way (slow under wine on a busy machine).
  int settledGatewayCalls() {
    int calls = gatewayCalls();
    for (int quiet = 0, i = 0; quiet < 3 && i < 50; ++i) {
      std::this_thread::sleep_for(100ms);
      const int now = gatewayCalls();
      quiet = now == calls ? quiet + 1 : 0;
      calls = now;
    }
    return calls;
  }

  // What a run never does for a limited answer: count it as the item's failure.
  void expectNoFailureLines() const {
    EXPECT_EQ(countLines("个宝贝下载失败！"), 0);
    EXPECT_EQ(countLines("个宝贝复制失败："), 0);
  }

  std::vector<int> waitsSeen() {
    std::lock_guard lock(waitsMutex);
    return waits;
  }

  ItemList list;
  RunLog log;
  Settings settings;
  std::size_t from = 0;
  std::mutex waitsMutex;
  std::vector<int> waits;
};

TEST_F(AllowanceRun, BansAreWaitedOutAndEveryItemIsCopied) {
  struct Case {
    std::string what;
    std::multimap<std::string, std::string> modes;
    int pairs, rows;
    bool keyHeld;  // a credential is said to be held
  };
  const std::vector<Case> cases = {
      {"per minute", {{"per_minute", "3"}, {"minute_seconds", "2"}}, 2, 12, true},
      {"a ban without seconds", {{"per_minute", "2"}, {"minute_seconds", "1"}, {"ban_seconds", "none"}}, 2, 8, true},
      {"a short day", {{"per_day", "3"}, {"day_seconds", "2"}}, 2, 10, true},
      // The method's limit slows everyone down and holds no key.
      {"method per second", {{"per_second", "2"}}, 3, 8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    from = log.lines().size();  // each case counts its own lines
    limits(c.modes);
    fill(c.rows);
    auto runner = makeRunner(c.pairs);
    const RunSummary s = runToEnd(*runner, "wait.csv");
    EXPECT_EQ(s.end, RunSummary::End::Complete);
    EXPECT_EQ(s.copied, c.rows);
    EXPECT_EQ(s.failed, 0);
    EXPECT_TRUE(list.rows().empty());
    EXPECT_GT(sim::limitedAnswers(sim()), 0);  // the limit was met
    expectNoFailureLines();
    EXPECT_EQ(countLines("个凭据暂停使用") > 0, c.keyHeld);
    if (!c.keyHeld) {
      EXPECT_EQ(countLines("所有凭据暂停使用"), 0);
    }
    fs::remove_all(temp().file("wait"));
    fs::remove(temp().file("wait.csv"));
  }
}

TEST_F(AllowanceRun, OneHeldCredentialGivesWayToTheNextWithoutARetryOrAWait) {
  sim::setKeyCallLimited(sim(), sim::simCredential(0).appKey, true);
  fill(6);
  auto runner = makeRunner(2);
  const RunSummary s = runToEnd(*runner, "one.csv");
  EXPECT_EQ(s.copied, 6);
  expectNoFailureLines();
  EXPECT_EQ(countLines("所有凭据暂停使用"), 0);
  EXPECT_GE(countLines("  接口调用受限：第 1 个凭据暂停使用 1 秒\r\n"), 1);
  EXPECT_EQ(countLines("第 2 个凭据暂停使用"), 0);
}

TEST_F(AllowanceRun, EveryCredentialHeldIsSaidOnceAndCountedDownInTheProgress) {
  limits({{"per_day", "2"}, {"day_seconds", "2"}});
  fill(6);
  auto runner = makeRunner(2);
  const RunSummary s = runToEnd(*runner, "held.csv");
  EXPECT_EQ(s.copied, 6);
  // Five workers wait on one ban at a time: one line for each wait, not one
  // per worker (two waits at most for six items at four a "day").
  const int said = countLines("接口调用受限：所有凭据暂停使用，");
  EXPECT_GE(said, 1);
  EXPECT_LE(said, 2);
  EXPECT_EQ(countLines("所有凭据暂停使用，2 秒后继续") + countLines("所有凭据暂停使用，1 秒后继续"), said);
  const std::vector<int> shown = waitsSeen();
  ASSERT_FALSE(shown.empty());
  EXPECT_GT(*std::max_element(shown.begin(), shown.end()), 0);
  EXPECT_EQ(shown.back(), 0);  // the wait is over
}

TEST_F(AllowanceRun, PauseAndStopActDuringTheWait) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stop" : "pause");
    from = log.lines().size();  // each case counts its own lines
    limits({{"per_day", "1"}, {"day_seconds", stop ? "30" : "2"}});
    fill(5);
    auto runner = makeRunner(2);
    const std::string name = stop ? "stop.csv" : "pause.csv";
    ASSERT_EQ(runner->start(temp().file(name)).kind, StartResult::Kind::Started);
    for (int i = 0; i < 500 && countLines("所有凭据暂停使用") == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(countLines("所有凭据暂停使用"), 1);
    ASSERT_TRUE(runner->togglePause());
    const std::size_t held = log.lines().size();
    const int calls = settledGatewayCalls();
    if (stop) {
      const auto asked = Clock::now();
      ASSERT_TRUE(runner->stop());
      // The workers wake at once, not when the ban ends.
      EXPECT_TRUE(runner->waitWorkers(3s));
      EXPECT_LT(Clock::now() - asked, 3s);
      EXPECT_FALSE(fs::exists(temp().file(name)));
      EXPECT_EQ(list.rowCount(), 5);
    } else {
      // Past the ban's end: still held, as a pause holds.
      std::this_thread::sleep_for(2500ms);
      EXPECT_EQ(gatewayCalls(), calls);
      EXPECT_TRUE(runner->running());
      EXPECT_FALSE(runner->togglePause());
      EXPECT_TRUE(runner->waitIdle(30s));
      EXPECT_EQ(runner->lastSummary()->copied, 5);
    }
    EXPECT_TRUE(runner->waitWorkers(10s));
    if (stop) {
      EXPECT_EQ(log.lines().size(), held);
      EXPECT_EQ(gatewayCalls(), calls);
    }
  }
}

TEST_F(AllowanceRun, ALongBanEndsTheRunWithWhatItHas) {
  limits({{"per_day", "3"}});  // the platform's day: to Beijing midnight
  fill(10);
  auto runner = makeRunner(2);
  const RunSummary s = runToEnd(*runner, "day.csv");
  const std::int64_t now = std::time(nullptr);
  EXPECT_EQ(s.end, RunSummary::End::AllowanceSpent);
  EXPECT_TRUE(s.packageWritten) << s.error;
  EXPECT_EQ(s.copied, 6);
  EXPECT_EQ(s.failed, 0);
  EXPECT_EQ(s.leftForAllowance, 4);
  EXPECT_EQ(s.leftKeys.size(), 4u);
  expectNoFailureLines();
  // The copied rows left the list as in any finished run; the others stay.
  ASSERT_EQ(list.rowCount(), 4);
  for (const auto& row : list.rows()) EXPECT_EQ(s.copiedKeys.count(row.key), 0u) << row.id;
  for (const auto& row : list.rows()) EXPECT_EQ(s.leftKeys.count(row.key), 1u) << row.id;
  const std::int64_t midnight = now + web::secondsToBeijingMidnight(now);
  EXPECT_NEAR(static_cast<double>(s.allowanceFreeAt), static_cast<double>(midnight), 5.0);
  EXPECT_EQ(countLines(" 接口调用额度已用完：4 个宝贝留在列表中，" + localTimeText(s.allowanceFreeAt, "%H:%M") +
                       " 后可以继续\r\n"),
            1);
  EXPECT_EQ(countLines("成功： 6 失败：0 正在写文件..."), 1);
  EXPECT_EQ(countLines("所有凭据暂停使用"), 0);  // no wait was begun for a ban this long
}

TEST_F(AllowanceRun, AKnownAllowanceMeetsNoLimitedAnswer) {
  struct Case {
    std::string what;
    std::multimap<std::string, std::string> modes;
    Deployment::Allowance known;
    int copied;
    RunSummary::End end;
  };
  const std::vector<Case> cases = {
      {"per minute", {{"per_minute", "3"}, {"minute_seconds", "2"}}, {3, 0, 15}, 10, RunSummary::End::Complete},
      {"per day", {{"per_day", "4"}}, {0, 4, 15}, 8, RunSummary::End::AllowanceSpent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    from = log.lines().size();  // each case counts its own lines
    limits(c.modes);
    fill(10);
    auto runner = makeRunner(2, c.known);
    runner->setAllowanceMinute(2000ms);  // the simulator's "minute"
    const RunSummary s = runToEnd(*runner, "known.csv");
    EXPECT_EQ(sim::limitedAnswers(sim()), 0);
    EXPECT_EQ(s.copied, c.copied);
    EXPECT_EQ(s.end, c.end);
    EXPECT_EQ(countLines("本次约需 10 次接口调用，今日还可调用 8 次"), c.known.perDay > 0 ? 1 : 0);
    expectNoFailureLines();
    fs::remove_all(temp().file("known"));
    fs::remove(temp().file("known.csv"));
  }
}

TEST_F(AllowanceRun, ASecondProgramHonoursTheFirstsBanThroughTheRecord) {
  const std::string recordPath = temp().file("fenlio.db");
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "through the record" : "each alone");
    fs::remove(recordPath);
    from = log.lines().size();  // each case counts its own lines
    limits({{"per_day", "2"}});
    fill(6);
    store::Error error;
    std::shared_ptr<store::Store> first = store::Store::open(recordPath, &error);
    ASSERT_TRUE(first) << error.message;
    auto runner = makeRunner(2);
    if (shared) runner->setAllowanceBook(std::make_shared<watch::AllowanceRecord>(first));
    EXPECT_EQ(runToEnd(*runner, "first.csv").end, RunSummary::End::AllowanceSpent);

    // The gateway forgets; a program that does not know of the ban calls again.
    limits({});
    const int before = gatewayCalls();
    std::shared_ptr<store::Store> second = store::Store::open(recordPath, &error);
    ASSERT_TRUE(second) << error.message;
    auto other = makeRunner(2);
    if (shared) other->setAllowanceBook(std::make_shared<watch::AllowanceRecord>(second));
    const RunSummary s = runToEnd(*other, "second.csv");
    EXPECT_EQ(s.end, shared ? RunSummary::End::AllowanceSpent : RunSummary::End::Complete);
    EXPECT_EQ(gatewayCalls() - before, shared ? 0 : 2);
    fs::remove_all(temp().file("first"));
    fs::remove_all(temp().file("second"));
    fs::remove(temp().file("first.csv"));
    fs::remove(temp().file("second.csv"));
  }
}

TEST_F(AllowanceRun, WithoutALimitTheRunCallsOncePerItemAndSaysNothingOfAllowances) {
  fill(8);
  auto runner = makeRunner(2);
  const RunSummary s = runToEnd(*runner, "free.csv");
  EXPECT_EQ(s.copied, 8);
  EXPECT_EQ(gatewayCalls(), 8);
  EXPECT_EQ(countLines("接口调用"), 0);
  EXPECT_TRUE(waitsSeen().empty());
}

}  // namespace
}  // namespace fenlio::engine
