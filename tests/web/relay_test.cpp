// The round-trip relay the benchmarks measure through: what a wide-area link
// costs a new and a kept connection, and what it counts.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "sim/rtt_relay.h"
#include "support/connserver.h"
#include "web/fetcher.h"
#include "platform/process.h"

namespace fenlio::sim {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ConnServer;

TEST(RttRelay, ANewConnectionCostsTwoRoundTripsAKeptOneOne) {
  platform::ignoreBrokenPipe();
  ConnServer server([](const ConnServer::Call&) { return ConnServer::Reply{ConnServer::ok("ok")}; });
  RttRelay relay(server.port(), 300ms);
  const int port = relay.start(0);
  ASSERT_GT(port, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/p";
  const auto timed = [&](const std::function<std::string()>& call) {
    const auto start = Clock::now();
    EXPECT_EQ(call(), "ok");
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  // The handshake's round trip, then the request's.
  EXPECT_GE(timed([&] { return web::fetchPage(url); }), 0.6);
  // The request's round trip alone.
  const double kept = timed([&] { return web::fetchPage(url, "POST", "a=1&b=2"); });
  EXPECT_GE(kept, 0.3);
  EXPECT_LT(kept, 0.6);
  EXPECT_EQ(relay.connections(), 1);
  EXPECT_EQ(relay.requests(), 2);  // a request's body is not taken for another request
  EXPECT_EQ(server.requests(), 2);
}

}  // namespace
}  // namespace fenlio::sim
