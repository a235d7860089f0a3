// Kept connections: one connection for many calls to a host, none kept
// after a transfer that did not end well, and no failed call when a server
// closes a kept connection.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "support/connserver.h"
#include "support/fetch_ways.h"
#include "web/fetcher.h"
#include "web/http_layer.h"
#include "web/scripted_request.h"
#include "platform/process.h"

namespace fenlio::web {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Code = FetchError::Code;
using testing::ConnServer;
using Reply = ConnServer::Reply;

using testing::secondsSince;

// Which call is this on the server: its path names the answer.
bool asks(const ConnServer::Call& call, const std::string& path) {
  // Compares the start of the request. The space after the path makes it match the whole path, so
  // "/big" does not also take "/big-announced" and the order of the checks in a handler does not
  // matter. A path followed by a query does not match.
  return call.request.rfind("GET " + path + " ", 0) == 0 || call.request.rfind("POST " + path + " ", 0) == 0;
}

class Connections : public ::testing::Test {
 protected:
  void SetUp() override { platform::ignoreBrokenPipe(); }
};

TEST_F(Connections, CallsInARowToOneHostShareOneConnection) {
  ConnServer server([](const ConnServer::Call&) { return Reply{ConnServer::ok("ok")}; });
  const std::string url = server.url("/p");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fetchPage(url), "ok");
  EXPECT_EQ(fetchPage(url, "POST", "a=1"), "ok");
  EXPECT_EQ(getPage(url, 5, nullptr), "ok");
  EXPECT_EQ(fetchPicture(url, 5), "ok");
  std::string streamed;
  EXPECT_FALSE(streamPicture(url, 5, [&](std::string_view piece) {
                 streamed.append(piece);
                 return true;
               }).failed());
  EXPECT_EQ(streamed, "ok");
  EXPECT_EQ(ScriptedRequest(url), "ok");
  // Three plain GETs, then one call each for the POST, getPage, fetchPicture, streamPicture and
  // ScriptedRequest: eight requests, whichever function sent them.
  EXPECT_EQ(server.requests(), 8);
  EXPECT_EQ(server.connections(), 1);
}

// Each case sets up a kept connection, lets one call fail on it, and then shows by the server's
// connection count that the next call had to open a new one.
TEST_F(Connections, ATransferThatDidNotEndWellNeverLeavesItsConnectionForTheNext) {
  const std::string half(500, 'h');
  ConnServer server([&](const ConnServer::Call& call) {
    if (asks(call, "/hang")) return Reply{"", Reply::Then::Hang};
    // With neither a length nor chunks the body lasts until the connection ends, so this call ends
    // only when the client gives it up.
    if (asks(call, "/endless")) return Reply{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", Reply::Then::Stream};
    if (asks(call, "/cut")) return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + half, Reply::Then::Close};
    if (asks(call, "/big-announced")) return Reply{ConnServer::ok(std::string(20000, 'b'))};
    if (asks(call, "/big")) {
      // 4e20 is 20000 in hex, the size of the one chunk. No total is announced, so the client
      // finds the body too large only while reading it.
      return Reply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4e20\r\n" + std::string(20000, 'b') +
                   "\r\n0\r\n\r\n"};
    }
    return Reply{ConnServer::ok("ok")};
  });
  struct Case {
    const char* what;
    std::function<FetchError()> call;
    Code code;
    bool clientCloses;  // else the server itself ended the connection
  };
  const auto stream = [&](const std::string& path, std::function<bool(std::string_view)> sink,
                          std::function<bool()> keepGoing) {
    return streamPicture(server.url(path), 30, sink, keepGoing);
  };
  // The limit belongs to the whole process, so it is lowered for this one call and put back at
  // once; the calls before and after it run under the usual limit.
  const auto overLimit = [&](const std::string& path) {
    const std::size_t savedLimit = http::bodyLimit();
    http::setBodyLimit(10000);
    FetchError e;
    fetchPicture(server.url(path), 5, &e);
    http::setBodyLimit(savedLimit);
    return e;
  };
  const Case cases[] = {
      {"given up at its limit",
       [&] {
         FetchError e;
         getPage(server.url("/hang"), 1, &e);
         return e;
       },
       Code::TimedOut, true},
      {"its sink refused", [&] { return stream("/endless", [](std::string_view) { return false; }, {}); },
       Code::SinkFailed, true},
      {"stopped",
       [&] {
         // Once the request is out and the server holds it.
         const auto start = Clock::now();
         // The sink takes everything and the limit of 30 seconds is far off, so only keepGoing
         // turning false can end this call in time.
         return stream(
             "/hang", [](std::string_view) { return true; }, [&] { return secondsSince(start) < 0.3; });
       },
       Code::Stopped, true},
      {"a body over the limit", [&] { return overLimit("/big"); }, Code::TooLarge, true},
      {"a body announced over the limit", [&] { return overLimit("/big-announced"); }, Code::TooLarge, true},
      {"closed in the middle of the answer",
       [&] {
         FetchError e;
         // The answer announces 1000 bytes and 500 come. getPage must give nothing rather than the
         // half it has.
         const std::string body = getPage(server.url("/cut"), 5, &e);
         EXPECT_EQ(body, "");
         return e;
       },
       Code::Network, false},
  };
  // A running total over the cases, as the same server serves them all. The last case does not
  // raise it, because there the server closes the connection.
  int closedByClient = 0;
  for (const Case& c : cases) {
    // A kept connection first, which the failing call then uses.
    ASSERT_EQ(fetchPage(server.url("/ok")), "ok") << c.what;
    // Taken after the call above, so the kept connection is already counted. In the first case
    // that call opens connection 1, the failing call leaves the count at 1, and the next call
    // raises it to 2. The second case then starts on connection 2.
    const int before = server.connections();
    const auto start = Clock::now();
    const FetchError why = c.call();
    EXPECT_EQ(why.code, c.code) << c.what << ": " << describe(why);
    EXPECT_LT(secondsSince(start), 3.0) << c.what;
    EXPECT_EQ(server.connections(), before) << c.what << ": the call used the kept connection";
    if (c.clientCloses) {
      EXPECT_TRUE(server.waitForClosedByPeer(++closedByClient, 2s)) << c.what;
    }
    // The next call cannot get that connection back.
    EXPECT_EQ(fetchPage(server.url("/ok")), "ok") << c.what;
    EXPECT_EQ(server.connections(), before + 1) << c.what;
  }
}

TEST_F(Connections, AServerClosingKeptConnectionsCostsNoCall) {
  constexpr int kAnswersPerConnection = 3;
  struct Case {
    const char* what;
    bool closeUnasked;  // close right after the last answer; else on the next request, unanswered
  };
  for (const Case c : {Case{"closed after its last answer", true}, Case{"closed as the next request came", false}}) {
    ConnServer server([&](const ConnServer::Call& call) {
      // onConnection counts from 1. Requests 1 to 3 are answered, the third one with a close when
      // closeUnasked is set. A fourth gets a close and no answer, so the call behind it can
      // succeed only if it goes out again on another connection.
      if (call.onConnection <= kAnswersPerConnection) {
        const bool last = call.onConnection == kAnswersPerConnection;
        return Reply{ConnServer::ok("ok " + std::to_string(call.onConnection)),
                     last && c.closeUnasked ? Reply::Then::Close : Reply::Then::Keep};
      }
      return Reply{"", Reply::Then::Close};
    });
    int right = 0;
    // When the server closes after each third answer, the pause before call 3 lets the close
    // arrive first, while calls 6 and 9 follow a close at once and may meet it on its way.
    for (int i = 0; i < 12; ++i) {
      // Now and then a pause, so that the close has surely arrived.
      if (i % 4 == 3) std::this_thread::sleep_for(50ms);
      const std::string body = i % 2 == 0 ? fetchPage(server.url("/a")) : fetchPicture(server.url("/b"), 5);
      if (body.rfind("ok ", 0) == 0) ++right;
    }
    EXPECT_EQ(right, 12) << c.what;
    // Twelve answers at no more than three per connection need at least 12 / 3 = 4 connections.
    EXPECT_GE(server.connections(), 4) << c.what;
  }
}

}  // namespace
}  // namespace fenlio::web
