// Why a fetch gave nothing, and pictures streamed to the caller piece by
// piece, against raw loopback servers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "sim/loopback.h"
#include "support/connserver.h"
#include "support/fetch_ways.h"
#include "support/hangserver.h"
#include "web/fetch_error.h"
#include "web/fetcher.h"
#include "web/http_layer.h"
#include "platform/process.h"

namespace fenlio::web {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Code = FetchError::Code;
using testing::ConnServer;
using Reply = ConnServer::Reply;

// Each byte follows from its position, so a receiver can check any piece if it knows where in the
// body the piece starts.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = ConnServer::patternByte(i);
  return s;
}

// Sends the body as one chunk behind its size in hex, for example c350 for 50000 bytes. Without
// finished the closing chunk of size 0 is left out; a reader must then treat the body as
// incomplete even though all its bytes came.
std::string chunked(const std::string& body, bool finished) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx", body.size());
  return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" + body + "\r\n" +
         (finished ? "0\r\n\r\n" : "");
}

using testing::FetchWay;
using testing::secondsSince;

// The page and picture GETs that tell why, with the caller's limit for the
// whole call.
const FetchWay kGets[] = {
    {"getPage", testing::viaGetPage},
    {"fetchPicture", testing::viaFetchPicture},
    {"streamPicture", testing::viaStreamPicture},
};

class FetchCauses : public ::testing::Test {
 protected:
  void SetUp() override { platform::ignoreBrokenPipe(); }
};

TEST_F(FetchCauses, EachFailureNamesItsCauseWithinTheLimit) {
  testing::HangServer silent;
  ConnServer big([](const ConnServer::Call& call) {
    const bool chunks = call.request.find("/chunked") != std::string::npos;
    return Reply{chunks ? chunked(std::string(20000, 'x'), true) : ConnServer::ok(std::string(20000, 'x'))};
  });
  const std::size_t savedLimit = http::bodyLimit();
  http::setBodyLimit(10000);
  struct Case {
    const char* what;
    std::string url;
    Code code;
    std::string phrase;  // what describe() says, in Chinese only
    bool detailed;       // libcurl's words follow in the log's detail
  };
  const Case cases[] = {
      {"nothing listens", "http://127.0.0.1:" + std::to_string(sim::unusedLoopbackPort()) + "/", Code::Network,
       "连接失败：服务器拒绝连接", true},
      // .invalid resolves nowhere, with or without a network.
      {"a host that does not resolve", "http://shop.invalid/", Code::Network, "连接失败：找不到服务器", true},
      {"never answers", "http://" + silent.hostPort() + "/", Code::TimedOut, "超时（1 秒）", false},
      {"announced body over the limit", big.url("/"), Code::TooLarge, "内容过大", false},
      {"chunked body over the limit", big.url("/chunked"), Code::TooLarge, "内容过大", false},
      // Refused before libcurl sees them: nothing more to say.
      {"no host", "http://", Code::BadAddress, "地址无效", false},
      {"another scheme", "ftp://127.0.0.1/x", Code::BadAddress, "地址无效", false},
  };
  for (const FetchWay& get : kGets) {
    for (const Case& c : cases) {
      const auto start = Clock::now();
      const auto [body, why] = get.run(c.url, 1);
      const double took = secondsSince(start);
      EXPECT_EQ(why.code, c.code) << get.name << ": " << c.what << ": " << describe(why);
      EXPECT_TRUE(why.failed()) << get.name << ": " << c.what;
      EXPECT_EQ(describe(why), c.phrase) << get.name << ": " << c.what;
      const std::string detail = describeInDetail(why);
      if (c.detailed) {
        EXPECT_EQ(detail.rfind(c.phrase + "（", 0), 0u) << get.name << ": " << c.what << ": " << detail;
      } else {
        EXPECT_EQ(detail, c.phrase) << get.name << ": " << c.what;
      }
      if (get.name != std::string("streamPicture")) {
        EXPECT_EQ(body, "") << get.name << ": " << c.what;
      }
      EXPECT_LT(took, 3.0) << get.name << ": " << c.what;
    }
  }
  http::setBodyLimit(savedLimit);
}

// A gateway answer has a limit of its own, far below the process's.
TEST_F(FetchCauses, ARequestsOwnBodyLimitHoldsBelowTheProcesss) {
  ConnServer big([](const ConnServer::Call& call) {
    const bool chunks = call.request.find("/chunked") != std::string::npos;
    return Reply{chunks ? chunked(std::string(20000, 'x'), true) : ConnServer::ok(std::string(20000, 'x'))};
  });
  struct Case {
    const char* path;
    std::size_t limit;
    Code code;
  };
  // The first two rows fail in different ways: one by the announced length, the other while
  // reading. The third shows that the limit itself is still allowed, as 20000 bytes pass a limit
  // of 20000.
  const Case cases[] = {
      {"/", 10000, Code::TooLarge},
      {"/chunked", 10000, Code::TooLarge},
      {"/", 20000, Code::None},
      {"/chunked", 0, Code::None},  // 0: the process's limit
  };
  for (const Case& c : cases) {
    FetchError why;
    const std::string body = getPage(big.url(c.path), 5, &why, c.limit);
    EXPECT_EQ(why.code, c.code) << c.path << " " << c.limit << ": " << describe(why);
    EXPECT_EQ(body.size(), c.code == Code::None ? 20000u : 0u) << c.path << " " << c.limit;
  }
}

// failed() speaks of the transfer and not of what the server said. A 404 with its page arrives as
// a body without an error, so a caller that cares must look at status.
TEST_F(FetchCauses, AnAnswerOfAnyStatusIsNoFailureAndCarriesItsStatus) {
  ConnServer server(
      [](const ConnServer::Call&) { return Reply{"HTTP/1.1 404 Not Found\r\nContent-Length: 7\r\n\r\nmissing"}; });
  for (const FetchWay& get : kGets) {
    const auto [body, why] = get.run(server.url("/gone.jpg"), 5);
    EXPECT_EQ(body, "missing") << get.name;
    EXPECT_FALSE(why.failed()) << get.name;
    EXPECT_EQ(why.status, 404) << get.name;
    EXPECT_EQ(describe(why), "") << get.name;
  }
}

TEST_F(FetchCauses, AnUpperCaseSchemeIsTheSameAddress) {
  ConnServer server([](const ConnServer::Call&) { return Reply{ConnServer::ok("found")}; });
  std::string url = server.url("/a.jpg");
  // Replaces just the four letters of the scheme; host, port and path stay as the server gave
  // them.
  url.replace(0, 4, "HTTP");
  for (const FetchWay& get : kGets) {
    const auto [body, why] = get.run(url, 5);
    EXPECT_EQ(body, "found") << get.name << ": " << describe(why);
    EXPECT_FALSE(why.failed()) << get.name;
  }
}

TEST_F(FetchCauses, NothingPartialIsTakenAsAWholeBody) {
  const std::string half = pattern(50000);
  ConnServer server([&](const ConnServer::Call& call) {
    if (call.request.find("/cut-short") != std::string::npos) {
      return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + half, Reply::Then::Close};
    }
    if (call.request.find("/no-last-chunk") != std::string::npos) {
      return Reply{chunked(half, false), Reply::Then::Close};
    }
    return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + half, Reply::Then::Hang};
  });
  struct Case {
    const char* path;
    Code code;
  };
  // The first body stops at half its announced length, the second has all its bytes but no closing
  // chunk, and the third stays open without more data until the 1 second limit ends it.
  const Case cases[] = {{"/cut-short", Code::Network}, {"/no-last-chunk", Code::Network}, {"/stalls", Code::TimedOut}};
  for (const FetchWay& get : kGets) {
    for (const Case& c : cases) {
      const auto start = Clock::now();
      const auto [body, why] = get.run(server.url(c.path), 1);
      EXPECT_EQ(why.code, c.code) << get.name << " " << c.path << ": " << describe(why);
      // The header had arrived before the body broke off, so status is set on a failed fetch too.
      // A status of 200 alone does not mean that the body is whole.
      EXPECT_EQ(why.status, 200) << get.name << " " << c.path;
      EXPECT_LT(secondsSince(start), 3.0) << get.name << " " << c.path;
      // Only the stream hands over what came; the caller sees it failed.
      if (get.name == std::string("streamPicture")) {
        // How much came before the failure is not fixed, so the check asks only that it is the
        // beginning of what was sent. An empty body passes as well.
        EXPECT_EQ(body, half.substr(0, body.size())) << c.path;
      } else {
        EXPECT_EQ(body, "") << get.name << " " << c.path;
      }
    }
  }
}

TEST_F(FetchCauses, ABodyLargerThanTheStreamBufferArrivesWholeAndInOrderThroughASlowSink) {
  constexpr std::size_t kSize = 12 * 1024 * 1024;
  const std::string body = pattern(kSize);
  ConnServer server([&](const ConnServer::Call& call) {
    const bool chunks = call.request.find("/chunked") != std::string::npos;
    return Reply{chunks ? chunked(body, true) : ConnServer::ok(body)};
  });
  for (const char* path : {"/plain.jpg", "/chunked.jpg"}) {
    std::size_t received = 0;
    std::size_t wrong = 0;
    int pieces = 0;
    const FetchError why = streamPicture(server.url(path), 60, [&](std::string_view piece) {
      // A slow disk now and then: the transfer must pause, not pile up.
      if (pieces++ % 16 == 0) std::this_thread::sleep_for(100ms);
      for (std::size_t i = 0; i < piece.size(); ++i) {
        // received is the number of bytes in the earlier pieces, so byte i of this piece is byte
        // received + i of the body. This catches pieces in the wrong order, which a comparison of
        // the totals alone would miss.
        if (piece[i] != ConnServer::patternByte(received + i)) ++wrong;
      }
      received += piece.size();
      return true;
    });
    EXPECT_FALSE(why.failed()) << path << ": " << describe(why);
    EXPECT_EQ(received, kSize) << path;
    EXPECT_EQ(wrong, 0u) << path;
  }

  // What waits for the caller stays within about the buffer's size.
  http::Request r;
  // Goes through perform directly, because its result carries peakBuffered, the most that waited
  // for the sink at one time.
  r.url = server.url("/plain.jpg");
  std::size_t received = 0;
  r.sink = [&](std::string_view piece) {
    // received is still 0 when the first piece comes, so there is one long pause at the very
    // start, while the server goes on sending and fills the buffer.
    if (received == 0) std::this_thread::sleep_for(300ms);
    received += piece.size();
    return true;
  };
  const http::Result result = http::perform(std::move(r));
  EXPECT_TRUE(result.ok) << describe(result.error);
  EXPECT_EQ(received, kSize);
  // With a sink set the bytes go there alone; the result does not hold a second copy.
  EXPECT_EQ(result.body, "");
  EXPECT_GE(result.peakBuffered, http::kStreamBufferBytes);  // the slow sink made it fill up
  // The upper bound means something only together with the lower one: had the buffer never filled,
  // this would hold even if the transfer did not pause at all.
  EXPECT_LE(result.peakBuffered, 2 * http::kStreamBufferBytes);
}

TEST_F(FetchCauses, ASinkThatRefusesOrAStopEndsTheStreamAndClosesItsConnection) {
  ConnServer endless([](const ConnServer::Call& call) {
    const bool silent = call.request.find("/silent") != std::string::npos;
    // No length: the body runs until the connection ends.
    return Reply{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", silent ? Reply::Then::Hang : Reply::Then::Stream};
  });
  struct Case {
    const char* what;
    const char* path;
    bool sinkRefuses;  // else keepGoing turns false after 300 ms
    Code code;
  };
  const Case cases[] = {
      {"sink refuses", "/endless", true, Code::SinkFailed},
      {"stopped while data flows", "/endless", false, Code::Stopped},
      {"stopped while nothing comes", "/silent", false, Code::Stopped},
  };
  // A running total: all three cases end with the client closing its connection, so the server
  // must have seen 1, 2 and then 3 of them go.
  int closed = 0;
  for (const Case& c : cases) {
    const auto start = Clock::now();
    int pieces = 0;
    // When the sink is the one to refuse, it takes two pieces and returns false for the third.
    // Otherwise it takes everything and keepGoing ends the call after 0.3 seconds. On /silent no
    // piece ever comes, so keepGoing must be asked while the transfer is waiting, not just between
    // pieces.
    const FetchError why = streamPicture(
        endless.url(c.path), 30, [&](std::string_view) { return !(c.sinkRefuses && ++pieces == 3); },
        [&] { return c.sinkRefuses || secondsSince(start) < 0.3; });
    const double took = secondsSince(start);
    EXPECT_EQ(why.code, c.code) << c.what << ": " << describe(why);
    // Far below the call's limit of 30 seconds, so the end came from the refusal or the stop and
    // not from a time-out.
    EXPECT_LT(took, 2.0) << c.what;
    EXPECT_TRUE(endless.waitForClosedByPeer(++closed, 2s)) << c.what;
  }
}

}  // namespace
}  // namespace fenlio::web
