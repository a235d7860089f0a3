// The gateway's calls at once shared by runs that go on together (the
// watch's packages): the slots on their own, then two runners against the
// in-process simulator.
#include "run/gateway_slots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "run/batch_run.h"
#include "sim/catalogue.h"
#include "support/simfixture.h"
#include "web/fetcher.h"

namespace fenlio::engine {
namespace {

using namespace std::chrono_literals;

// The most calls seen out at once.
struct Peak {
  // The first counter goes up and down with the calls; the second is a high-water mark that only
  // rises.
  std::atomic<int> now{0}, most{0};
  void enter() {
    const int n = ++now;
    // A failed exchange reloads seen, so the loop ends once this thread's count is stored or
    // another thread has stored one at least as high. With n at 4 and seen at 3, a rival storing 5
    // first makes seen 5, and nothing is written.
    for (int seen = most.load(); n > seen && !most.compare_exchange_weak(seen, n);) {
    }
  }
  void leave() { --now; }
};

// Fifteen threads make 300 calls over five slots. The peak must be exactly 5: a higher one breaks
// the limit, a lower one means slots stood idle while callers waited.
TEST(GatewaySlots, ManyCallersOfSeveralRunsNeverHaveMoreOutThanTheSlots) {
  GatewaySlots slots(5);
  Peak peak;
  std::vector<std::thread> callers;
  for (int run = 0; run < 3; ++run) {
    const std::uint64_t place = slots.join();
    for (int worker = 0; worker < 5; ++worker) {
      // The place is copied because it belongs to one pass of the outer loop, while the slots and
      // the peak outlive the joined threads.
      callers.emplace_back([&, place] {
        for (int call = 0; call < 20; ++call) {
          ASSERT_TRUE(slots.take(place, [] { return false; }));
          peak.enter();
          std::this_thread::sleep_for(1ms);
          // The count drops before the slot is given back; in the other order the next caller
          // could enter first and show a false peak of 6.
          peak.leave();
          slots.give();
        }
      });
    }
  }
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(peak.most.load(), 5);
}

TEST(GatewaySlots, ACallOfAnEarlierRunGoesBeforeOneOfALaterRunThatCameFirst) {
  GatewaySlots slots(1);
  const std::uint64_t first = slots.join(), second = slots.join(), third = slots.join();
  // The test itself holds the only slot, so both callers below have to queue.
  ASSERT_TRUE(slots.take(first, nullptr));
  std::mutex mutex;
  std::vector<std::uint64_t> order;
  const auto caller = [&](std::uint64_t place) {
    return std::thread([&, place] {
      ASSERT_TRUE(slots.take(place, nullptr));
      {
        std::lock_guard lock(mutex);
        // Written while the slot is held, so the vector shows the order in which the slot was
        // granted.
        order.push_back(place);
      }
      slots.give();
    });
  };
  std::thread late = caller(third);
  std::this_thread::sleep_for(50ms);  // the third run's call waits first
  std::thread early = caller(second);
  std::this_thread::sleep_for(50ms);
  slots.give();
  late.join();
  early.join();
  EXPECT_EQ(order, (std::vector<std::uint64_t>{second, third}));
}

TEST(GatewaySlots, AWaiterStoppedAndWokenLeavesWithNothingTaken) {
  GatewaySlots slots(1);
  const std::uint64_t place = slots.join();
  ASSERT_TRUE(slots.take(place, nullptr));
  std::atomic<bool> stop{false};
  std::atomic<int> result{-1};
  // The result stays -1 while the call waits, then becomes 1 for a slot taken or 0 for leaving
  // without one.
  std::thread waiter([&] { result = slots.take(place, [&] { return stop.load(); }) ? 1 : 0; });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(result.load(), -1);
  // The flag is set before the wake, so the woken waiter finds it true when it asks again.
  stop = true;
  slots.wake();
  waiter.join();
  EXPECT_EQ(result.load(), 0);
  // The slot still held is the only one: given back, it is free again.
  slots.give();
  EXPECT_TRUE(slots.take(place, nullptr));
}

// Two runners whose runs go on at once, sharing one set of slots.
class SharedGateway : public testing::SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    settings.load(temp().file("options.ini"));  // no file: the defaults
  }
  std::unique_ptr<BatchRunner> makeRunner(ItemList& list, BatchRunner::PageFetch fetch) {
    web::CredentialList credentials;
    for (int i = 0; i < 2; ++i) {
      const sim::SimCredential c = sim::simCredential(i);
      credentials.push_back({c.appKey, c.appSecret});
    }
    auto runner = std::make_unique<BatchRunner>(list, log, settings, deployment(), credentials);
    runner->setFetchTimeout(10);
    runner->setFetchers(std::move(fetch), nullptr);
    // Every runner of a test gets the same object, which makes the limit count across runs and not
    // per run.
    runner->setGatewaySlots(slots);
    return runner;
  }
  static void fill(ItemList& list, int from, int count) {
    for (int id = from; id < from + count; ++id) {
      list.appendRow("宝贝" + std::to_string(id), "9.90", "http://item.example/" + std::to_string(id), std::to_string(id));
    }
  }
  std::string package(const std::string& name) { return temp().path() + "/" + name; }

  RunLog log;
  Settings settings;
  std::shared_ptr<GatewaySlots> slots = std::make_shared<GatewaySlots>(kRunWorkers);
};

TEST_F(SharedGateway, TwoRunsAtOnceHaveFiveCallsOutBetweenThem) {
  Peak peak;
  const auto counted = [&peak](const std::string& url, int timeout) {
    peak.enter();
    std::this_thread::sleep_for(20ms);
    web::FetchError why;
    std::string body = web::getPage(url, timeout, &why);
    peak.leave();
    return body;
  };
  ItemList first, second;
  // The lists overlap: ids 1000001 to 1000015 here and 1000010 to 1000019 below, so six items are
  // in both runs, and each run must still copy its full count.
  fill(first, 1000001, 15);
  fill(second, 1000010, 10);
  auto a = makeRunner(first, counted);
  auto b = makeRunner(second, counted);
  ASSERT_EQ(a->start(package("a.csv")).kind, StartResult::Kind::Started);
  ASSERT_EQ(b->start(package("b.csv")).kind, StartResult::Kind::Started);
  ASSERT_TRUE(a->waitIdle(60s));
  ASSERT_TRUE(b->waitIdle(60s));
  EXPECT_EQ(a->lastSummary()->copied, 15);
  EXPECT_EQ(b->lastSummary()->copied, 10);
  EXPECT_EQ(peak.most.load(), kRunWorkers);
}

TEST_F(SharedGateway, AStoppedRunWaitingForASlotLeavesAtOnce) {
  // The first run's calls hang until the test lets them go: every slot is its.
  std::mutex mutex;
  std::condition_variable released;
  bool go = false;
  std::atomic<int> out{0};
  const auto held = [&](const std::string& url, int timeout) {
    // Counted before the wait, so the test can see how many calls are hanging.
    ++out;
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return go; });
    // Unlocked before the fetch, or the released calls would go out one after another.
    lock.unlock();
    web::FetchError why;
    return web::getPage(url, timeout, &why);
  };
  ItemList first, second;
  fill(first, 1000001, 5);
  fill(second, 1000010, 5);
  auto a = makeRunner(first, held);
  auto b = makeRunner(second, [](const std::string& url, int timeout) {
    web::FetchError why;
    return web::getPage(url, timeout, &why);
  });
  ASSERT_EQ(a->start(package("a.csv")).kind, StartResult::Kind::Started);
  // Polls for up to five seconds (500 times 10 ms) until the first run has all its workers inside
  // a call.
  for (int i = 0; i < 500 && out.load() < kRunWorkers; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(out.load(), kRunWorkers);
  ASSERT_EQ(b->start(package("b.csv")).kind, StartResult::Kind::Started);
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(b->stop());
  // The first run still holds every slot here, so the second run's workers can end only through
  // the stop, not through a slot coming free.
  EXPECT_TRUE(b->waitWorkers(2s));
  {
    std::lock_guard lock(mutex);
    // Changed under the mutex so that a call between testing the flag and going to sleep can't
    // miss the notification.
    go = true;
  }
  released.notify_all();
  ASSERT_TRUE(a->waitIdle(60s));
  EXPECT_EQ(a->lastSummary()->copied, 5);
  // A run that was stopped leaves no summary, unlike the first, which finishes all five items.
  EXPECT_FALSE(b->lastSummary().has_value());
}

}  // namespace
}  // namespace fenlio::engine
