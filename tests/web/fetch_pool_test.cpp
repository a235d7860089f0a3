// Fetches of several callers together on one pool, against a server that
// counts the requests it holds at once, in all and per host.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/connserver.h"
#include "web/fetch_pool.h"
#include "web/fetcher.h"
#include "platform/process.h"

namespace fenlio::web {
namespace {

using testing::ConnServer;
using Reply = ConnServer::Reply;

// Holds every request a while and notes how many it held at once.
class CountingServer {
 public:
  CountingServer()
      : server_([this](const ConnServer::Call& call) {
          const std::string host = hostOf(call.request);
          {
            std::lock_guard lock(mutex_);
            ++inFlight_;
            const int onHost = ++perHost_[host];
            peak_ = std::max(peak_, inFlight_);
            peakPerHost_ = std::max(peakPerHost_, onHost);
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(120));
          {
            std::lock_guard lock(mutex_);
            --inFlight_;
            --perHost_[host];
          }
          return Reply{ConnServer::ok("picture of " + host)};
        }) {}

  std::string url(const std::string& host, int n) const {
    return "http://" + host + ":" + std::to_string(server_.port()) + "/p" + std::to_string(n) + ".jpg";
  }
  int peak() const {
    std::lock_guard lock(mutex_);
    return peak_;
  }
  int peakPerHost() const {
    std::lock_guard lock(mutex_);
    return peakPerHost_;
  }

 private:
  static std::string hostOf(const std::string& request) {
    std::string lower = request;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::size_t at = lower.find("\r\nhost: ");
    if (at == std::string::npos) return {};
    const std::size_t end = lower.find_first_of(":\r", at + 8);
    return lower.substr(at + 8, end - at - 8);
  }

  mutable std::mutex mutex_;
  int inFlight_ = 0;
  int peak_ = 0;
  int peakPerHost_ = 0;
  std::map<std::string, int> perHost_;
  ConnServer server_;  // last: its threads end before the counts go
};

TEST(FetchPool, HoldsTheLimitsInAllAndPerHostWhileCallersShareIt) {
  platform::ignoreBrokenPipe();
  CountingServer server;
  FetchPool pool(FetchPool::Limits{8, 3});
  const std::vector<std::string> hosts = {"a.localhost", "b.localhost", "c.localhost", "d.localhost"};

  // Five callers, each with a round of twelve pictures over the four hosts:
  // more than the limits allow at once, both in all and on every host.
  constexpr int kCallers = 5;
  constexpr int kPerRound = 12;
  std::vector<std::vector<std::string>> bodies(kCallers, std::vector<std::string>(kPerRound));
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      std::vector<PooledFetch> round;
      for (int i = 0; i < kPerRound; ++i) {
        const std::string host = hosts[static_cast<std::size_t>((c + i) % 4)];
        const std::string url = server.url(host, i);
        round.push_back({host, [url, &out = bodies[c][static_cast<std::size_t>(i)]] { out = fetchPicture(url, 10); }});
      }
      pool.runAll(round);
    });
  }
  for (auto& t : callers) t.join();

  // Every fetch ran and kept its own result.
  for (int c = 0; c < kCallers; ++c) {
    for (int i = 0; i < kPerRound; ++i) {
      EXPECT_EQ(bodies[c][static_cast<std::size_t>(i)], "picture of " + hosts[static_cast<std::size_t>((c + i) % 4)]);
    }
  }
  // Held on the wire, and the fetches really went out together (how many
  // meet at the server at once depends on the machine's load; the limits
  // never give).
  EXPECT_LE(server.peak(), 8);
  EXPECT_GE(server.peak(), 4);
  EXPECT_LE(server.peakPerHost(), 3);
  EXPECT_GE(server.peakPerHost(), 2);
  EXPECT_EQ(pool.peakInFlight(), 8);
  EXPECT_EQ(pool.peakPerHost(), 3);
}

TEST(FetchPool, ARoundAllToOneHostRunsExactlyThePerHostLimitAtOnce) {
  platform::ignoreBrokenPipe();
  CountingServer server;
  // A run's picture limits; an item's pictures mostly sit on one host.
  FetchPool pool(FetchPool::Limits{24, 6});
  constexpr int kPictures = 20;
  std::vector<std::string> bodies(kPictures);
  std::vector<PooledFetch> round;
  for (int i = 0; i < kPictures; ++i) {
    const std::string url = server.url("img.localhost", i);
    round.push_back({"img.localhost", [url, &out = bodies[static_cast<std::size_t>(i)]] { out = fetchPicture(url, 10); }});
  }
  pool.runAll(round);
  for (const std::string& body : bodies) EXPECT_EQ(body, "picture of img.localhost");
  EXPECT_EQ(pool.peakPerHost(), 6);
  EXPECT_EQ(pool.peakInFlight(), 6);
  EXPECT_LE(server.peakPerHost(), 6);
  EXPECT_GE(server.peakPerHost(), 2);
}

}  // namespace
}  // namespace fenlio::web
