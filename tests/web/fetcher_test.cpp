#include "web/fetcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "sim/loopback.h"
#include "sim/simulator.h"
#include "support/connserver.h"
#include "support/fetch_ways.h"
#include "support/hangserver.h"
#include "web/http_layer.h"
#include "web/scripted_request.h"
#include "platform/process.h"
#include "support/test_system.h"

namespace fenlio::web {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// This and kAccept are compared with the sent request character by character, so a change in the
// fetcher's lines, even of a space, has to be made here too.
const char kAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
const char kAccept[] =
    "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";
// The length is that of "ok". Connection: close tells the client not to keep the connection for a
// later call.
const char kOkReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

using testing::secondsSince;

// Small pages on host label "t" of an in-process simulator.
class FetcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ignoreBrokenPipe();
    sim::SimOptions o;
    o.dataDir = FENLIO_SOURCE_DIR "/sim/data";
    sim_ = std::make_unique<sim::Simulator>(o);
    using Req = const httplib::Request&;
    using Res = httplib::Response&;
    sim_->route("GET", "t", "/echo-cookie",
                [](Req req, Res res) { res.set_content("cookie=" + req.get_header_value("Cookie"), "text/plain"); });
    sim_->route("GET", "t", "/set", [](Req req, Res res) {
      res.set_header("Set-Cookie", req.get_param_value("c") + "; Path=/");
      res.set_content("set", "text/plain");
    });
    sim_->route("GET", "t", "/three-cookies", [](Req, Res res) {
      res.set_header("Set-Cookie", "tc1=one; Path=/; HttpOnly");
      res.set_header("Set-Cookie", "tc2=; Path=/");
      res.set_header("Set-Cookie", "tc3=three");
      res.set_content("cookies", "text/plain");
    });
    sim_->route("GET", "t", "/missing", [](Req, Res res) {
      res.status = 404;
      res.set_content("missing page", "text/html");
    });
    sim_->route("GET", "t", "/hop", [](Req, Res res) { res.set_redirect("/final"); });
    sim_->route("GET", "t", "/final", [](Req, Res res) { res.set_content("final page", "text/html"); });
    sim_->route("GET", "t", "/loop", [](Req, Res res) { res.set_redirect("/loop"); });
    sim_->route("GET", "t", "/to-ftp", [](Req, Res res) { res.set_redirect("ftp://t.fenlio.localhost/x"); });
    sim_->route("GET", "t", "/bytes", [](Req req, Res res) {
      const std::size_t n = std::stoul(req.get_param_value("n"));
      if (req.has_param("chunked")) {
        res.set_chunked_content_provider("application/octet-stream", [n](std::size_t, httplib::DataSink& sink) {
          const std::string piece(1000, 'x');
          for (std::size_t sent = 0; sent < n; sent += piece.size()) {
            if (!sink.write(piece.data(), std::min(piece.size(), n - sent))) return false;
          }
          sink.done();
          return true;
        });
      } else {
        res.set_content(std::string(n, 'x'), "application/octet-stream");
      }
    });
    sim_->route("GET", "t", "/long-headers", [](Req, Res res) {
      for (int i = 0; i < 40; ++i) res.set_header("X-Filler-" + std::to_string(i), std::string(60, 'f'));
      res.set_header("Set-Cookie", "lh=1; Path=/");
      res.set_content("long", "text/plain");
    });
    sim_->route("GET", "t", "/item/(\\d+)", [](Req req, Res res) {
      std::this_thread::sleep_for(5ms);
      res.set_content("item " + req.path.substr(req.path.rfind('/') + 1), "text/plain");
    });
    sim_->route("GET", "t", "/slow", [](Req, Res res) {
      std::this_thread::sleep_for(300ms);
      res.set_content("slow page", "text/plain");
    });
    ASSERT_GT(sim_->start(0), 0);
  }
  void TearDown() override { sim_->stop(); }

  std::string url(const std::string& path) const { return sim_->url("t", path); }

  std::unique_ptr<sim::Simulator> sim_;
};

TEST(FetchPageHeaders, GetSendsTheBrowserLinesInOrder) {
  testing::HangServer server(kOkReply);
  const std::string address = "http://127.0.0.1:" + std::to_string(server.port()) + "/item.htm?id=7";
  EXPECT_EQ(fetchPage(address), "ok");
  // An ASSERT, because the next line reads the first element, which an empty list does not have.
  ASSERT_EQ(server.requests().size(), 1u);
  // The request is compared as a whole, so an added, missing or moved line fails too. With no
  // referer given, the address itself goes out as the Referer.
  EXPECT_EQ(server.requests()[0],
            "GET /item.htm?id=7 HTTP/1.1\r\n"
            "Host: 127.0.0.1:" +
                std::to_string(server.port()) +
                "\r\n"
                "User-Agent: " +
                kAgent +
                "\r\n"
                "Accept: " +
                kAccept +
                "\r\n"
                "Referer: " +
                address +
                "\r\n"
                "Accept-Language: zh-cn\r\n\r\n");
}

TEST(FetchPageHeaders, PostAddsContentTypeThenLengthAfterTheStandardLines) {
  testing::HangServer server(kOkReply);
  const std::string address = "http://127.0.0.1:" + std::to_string(server.port()) + "/form";
  // The method is given in lower case and goes out as POST.
  EXPECT_EQ(fetchPage(address, "post", "a=b"), "ok");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0],
            "POST /form HTTP/1.1\r\n"
            "Host: 127.0.0.1:" +
                std::to_string(server.port()) +
                "\r\n"
                "User-Agent: " +
                kAgent +
                "\r\n"
                "Accept: " +
                kAccept +
                "\r\n"
                "Referer: " +
                address +
                "\r\n"
                "Accept-Language: zh-cn\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\n"
                "Content-Length: 3\r\n\r\n"
                "a=b");
}

TEST(FetchPageHeaders, ExtraLinesReplaceTheirStandardOnesAndCredentialsGoOut) {
  testing::HangServer server(kOkReply);
  const std::string address = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  EXPECT_EQ(fetchPage(address, "GET", "", "", nullptr, "", 5, false, "referer: http://from/\r\nX-A: 1\r\n", "u", "p"),
            "ok");
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string req = server.requests()[0];
  // dTpw is the Base64 form of "u:p", the user and the password joined by a colon.
  EXPECT_NE(req.find("Authorization: Basic dTpw\r\n"), std::string::npos) << req;
  // The extra lines go out as they were written and in their order, ahead of the standard Accept
  // line.
  EXPECT_NE(req.find("referer: http://from/\r\nX-A: 1\r\nAccept: "), std::string::npos) << req;
  // The extra line's name is matched without regard to case: "referer" has pushed out the standard
  // "Referer". This search does tell the cases apart, so it finds only a standard line that was
  // sent after all.
  EXPECT_EQ(req.find("Referer: "), std::string::npos) << req;
}

TEST(FetchPageHeaders, OtherMethodsAreNeverSent) {
  testing::HangServer server(kOkReply);
  std::string cookies = "kept", headers = "kept";
  EXPECT_EQ(fetchPage("http://127.0.0.1:" + std::to_string(server.port()) + "/", "PUT", "x", "", &cookies, "", 2, false,
                      "", "", "", &headers),
            "");
  // Proves that something did not happen, so it has to wait: 300 ms pass without a request
  // reaching the server.
  EXPECT_FALSE(server.waitForRequests(1, 300ms));
  EXPECT_EQ(cookies, "kept");
  EXPECT_EQ(headers, "kept");
}

TEST(PastedAddresses, EveryFetchRequestsWhatTheSplitNames) {
  std::mutex mutex;
  // Written by the server's thread and read by the test, so both sides take the mutex.
  std::string last;
  testing::ConnServer server([&](const testing::ConnServer::Call& call) {
    std::lock_guard lock(mutex);
    last = call.request;
    return testing::ConnServer::Reply{testing::ConnServer::ok("ok")};
  });
  const std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
  struct Way {
    testing::FetchWay fetch;
    // The two picture functions send no Referer of their own, so that line is checked only for the
    // other three.
    bool sendsReferer;
  };
  const Way ways[] = {
      {{"fetchPage", testing::viaFetchPage}, true},
      {{"getPage", testing::viaGetPage}, true},
      {{"fetchPicture", testing::viaFetchPicture}, false},
      {{"streamPicture", testing::viaStreamPicture}, false},
      {{"ScriptedRequest", testing::viaScriptedRequest}, true},
  };
  // As a paste from a chat or a browser gives them.
  const std::string prefixes[] = {" ", "\t  ", "\xE7\x9C\x8B\xE8\xBF\x99\xE4\xB8\xAA\xEF\xBC\x9A", "copied: "};
  for (const Way& w : ways) {
    const testing::FetchWay& f = w.fetch;
    for (const std::string& prefix : prefixes) {
      const std::string typed = prefix + "http://" + hostPort + "/item.htm?id=7";
      const testing::Fetched got = f.run(typed, 5);
      EXPECT_EQ(got.body, "ok") << f.name << " [" << typed << "] " << describe(got.why);
      // Taken only after the fetch has returned and released before the next one starts. Held
      // during a fetch, it would block the server's handler, which needs it before it can answer.
      std::lock_guard lock(mutex);
      EXPECT_EQ(last.rfind("GET /item.htm?id=7 HTTP/1.1\r\nHost: " + hostPort + "\r\n", 0), 0u)
          << f.name << " [" << typed << "]\n"
          << last;
      if (w.sendsReferer) {
        // The Referer carries the address without the pasted text in front, the same one that was
        // requested.
        EXPECT_NE(last.find("Referer: http://" + hostPort + "/item.htm?id=7\r\n"), std::string::npos) << f.name << "\n"
                                                                                                      << last;
      }
    }
  }
}

TEST(FetchPageLimit, AHungServerIsGivenUpAtTheLimitAndItsConnectionClosed) {
  testing::HangServer server;
  std::string cookies = "kept", headers = "kept";
  const auto start = Clock::now();
  const std::string body = fetchPage("http://127.0.0.1:" + std::to_string(server.port()) + "/", "", "", "", &cookies,
                                     "", 2, false, "", "", "", &headers);
  const double took = secondsSince(start);
  EXPECT_EQ(body, "");
  // The two bounds hold the limit of 2 seconds from both sides: the call neither gives up early
  // nor waits much longer. The 0.1 seconds below it leave room for the clock.
  EXPECT_GE(took, 1.9);
  EXPECT_LT(took, 3.0);
  EXPECT_EQ(cookies, "kept");  // out arguments untouched on a time-out
  EXPECT_EQ(headers, "kept");
  // The transfer is really cancelled: the server sees the connection go.
  EXPECT_TRUE(server.waitForClosedByPeer(1, 1s));
}

TEST(FetchPageLimit, UnreachableHostGivesEmptyBodyAndEmptyOutArguments) {
  std::string cookies = "old", headers = "old";
  EXPECT_EQ(fetchPage("http://127.0.0.1:" + std::to_string(sim::unusedLoopbackPort()) + "/", "", "", "", &cookies, "",
                      5, false, "", "", "", &headers),
            "");
  // A refused connection empties the out arguments, while a time-out or a method that is not sent
  // leaves them as they were. A caller that reuses its strings must not take old contents for an
  // answer.
  EXPECT_EQ(cookies, "");
  EXPECT_EQ(headers, "");
}

TEST_F(FetcherTest, ErrorPagesRedirectsAndTheirLimits) {
  // The body of a 404 is handed over like any other page, so the text alone does not tell a caller
  // that the page was missing.
  EXPECT_EQ(fetchPage(url("/missing")), "missing page");
  EXPECT_EQ(fetchPage(url("/hop")), "final page");
  EXPECT_EQ(fetchPage(url("/loop"), "", "", "", nullptr, "", 5), "");
  // The rule on schemes holds for a redirect's target as well as for the address given: both ftp
  // addresses yield nothing.
  EXPECT_EQ(fetchPage(url("/to-ftp"), "", "", "", nullptr, "", 5), "");
  EXPECT_EQ(fetchPage("ftp://t.fenlio.localhost/x", "", "", "", nullptr, "", 5), "");
}

TEST_F(FetcherTest, HeaderBlockAndCollectedCookies) {
  std::string cookies, headers;
  EXPECT_EQ(fetchPage(url("/three-cookies"), "", "", "", &cookies, "", 5, false, "", "", "", &headers), "cookies");
  // Of the three cookies only the first is collected, and without its attributes. The header block
  // below still holds the third one.
  EXPECT_EQ(cookies, "tc1=one");
  EXPECT_EQ(headers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << headers;
  EXPECT_NE(headers.find("Set-Cookie: tc3=three\r\n"), std::string::npos);
  // The block includes the blank line that ends it.
  EXPECT_EQ(headers.substr(headers.size() - 4), "\r\n\r\n");

  // After a redirect only the final answer's block is reported.
  EXPECT_EQ(fetchPage(url("/hop"), "", "", "", nullptr, "", 5, false, "", "", "", &headers), "final page");
  EXPECT_EQ(headers.find("302"), std::string::npos) << headers;

  // A block longer than the header buffer counts as empty; the body stays.
  cookies = headers = "old";
  EXPECT_EQ(fetchPage(url("/long-headers"), "", "", "", &cookies, "", 5, false, "", "", "", &headers), "long");
  EXPECT_EQ(headers, "");
  // The answer does set lh=1, but with the block counted as empty no cookie is collected from it
  // either.
  EXPECT_EQ(cookies, "");
}

TEST_F(FetcherTest, OneCookieStoreForEveryCallAndThread) {
  EXPECT_EQ(fetchPage(url("/set?c=shared1%3Dv1")), "set");
  std::string seen;
  std::thread other([&] { seen = fetchPage(url("/echo-cookie")); });
  other.join();
  // Searched for rather than compared, because the store may also hold cookies from other tests in
  // the same process.
  EXPECT_NE(seen.find("shared1=v1"), std::string::npos) << seen;
}

TEST_F(FetcherTest, AnExplicitCookieGoesOutAloneAndNothingIsKept) {
  // Puts a cookie in the store first; without one, the next call could not show that stored
  // cookies stay out.
  EXPECT_EQ(fetchPage(url("/set?c=base2%3Db")), "set");
  // Exactly the given cookie, without the stored one.
  EXPECT_EQ(fetchPage(url("/echo-cookie"), "", "", "mine=1"), "cookie=mine=1");
  // The answer's cookie is not kept either...
  EXPECT_EQ(fetchPage(url("/set?c=notkept2%3Dx"), "", "", "mine=1"), "set");
  EXPECT_EQ(fetchPage(url("/echo-cookie")).find("notkept2"), std::string::npos);
  // ...unless the call asks for it; then stored cookies go out beside it.
  EXPECT_EQ(fetchPage(url("/set?c=kept2%3Dy"), "", "", "mine=1", nullptr, "", 0, false, "", "", "", nullptr, true),
            "set");
  const std::string sent =
      fetchPage(url("/echo-cookie"), "", "", "mine=2", nullptr, "", 0, false, "", "", "", nullptr, true);
  // Each cookie is looked for by itself, so the test does not fix the order in which stored and
  // given ones go out.
  EXPECT_NE(sent.find("kept2=y"), std::string::npos) << sent;
  EXPECT_NE(sent.find("base2=b"), std::string::npos) << sent;
  EXPECT_NE(sent.find("mine=2"), std::string::npos) << sent;
}

TEST_F(FetcherTest, BodiesOverTheLimitFail) {
  const std::size_t saved = http::bodyLimit();
  http::setBodyLimit(10000);
  EXPECT_EQ(fetchPage(url("/bytes?n=9000")).size(), 9000u);
  EXPECT_EQ(fetchPage(url("/bytes?n=20000")), "");            // announced length
  EXPECT_EQ(fetchPage(url("/bytes?n=20000&chunked=1")), "");  // found while reading
  EXPECT_EQ(fetchPicture(url("/bytes?n=20000&chunked=1")), "");
  http::setBodyLimit(saved);
  // The same page arrives whole once the limit is back, so the empty results above came from the
  // limit and not from the page.
  EXPECT_EQ(fetchPage(url("/bytes?n=20000&chunked=1")).size(), 20000u);
}

TEST_F(FetcherTest, ProxyOnlyWhenGiven) {
  testing::HangServer proxy(kOkReply);
  // The environment's proxy is not used...
  testing::setEnvironment("http_proxy", "http://" + proxy.hostPort());
  EXPECT_EQ(fetchPage(url("/final")), "final page");
  testing::setEnvironment("http_proxy", std::nullopt);
  EXPECT_TRUE(proxy.requests().empty());
  // ...the given one is.
  EXPECT_EQ(fetchPage("http://far.fenlio.localhost/page.htm", "", "", "", nullptr, proxy.hostPort(), 5), "ok");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].rfind("GET http://far.fenlio.localhost/page.htm HTTP/1.1\r\n", 0), 0u);
}

TEST_F(FetcherTest, WaitingWithMessagesRunsThePumpOnTheCallingThread) {
  // Both are atomic because the test has to stay sound even if the pump does run on another
  // thread, which is the very thing it looks for.
  std::atomic<int> calls{0};
  std::atomic<bool> elsewhere{false};
  const auto me = std::this_thread::get_id();
  // The pump refers to local variables of this test, so it must be removed before they go out of
  // scope. The empty pump set at the end does that, and only EXPECTs stand in between so that it
  // is always reached.
  setMessagePump([&] {
    ++calls;
    if (std::this_thread::get_id() != me) elsewhere = true;
  });
  EXPECT_EQ(fetchPage(url("/slow"), "", "", "", nullptr, "", 5, true), "slow page");
  EXPECT_GT(calls.load(), 0);
  EXPECT_FALSE(elsewhere.load());
  const int before = calls.load();
  EXPECT_EQ(fetchPage(url("/slow")), "slow page");  // without the flag the pump stays idle
  EXPECT_EQ(calls.load(), before);
  setMessagePump({});
}

TEST_F(FetcherTest, ManyCallsFromManyThreadsAtOnce) {
  testing::HangServer hung;
  constexpr int kThreads = 8;
  constexpr int kCalls = 15;
  std::atomic<int> right{0};
  std::atomic<int> hungEmpty{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // Gives each call an id of its own, as long as kCalls stays below 1000: thread 3, call 7
        // asks for 3007. An answer handed to the wrong caller then shows as a wrong body.
        const int id = t * 1000 + i;
        // In each thread calls 4, 9 and 14 go through fetchPicture and the other twelve through
        // fetchPage, so both are in use at the same time.
        const std::string body = i % 5 == 4 ? fetchPicture(url("/item/" + std::to_string(id)))
                                            : fetchPage(url("/item/" + std::to_string(id)));
        if (body == "item " + std::to_string(id)) ++right;
      }
      // A call given up among the others leaves them alone.
      if (t % 4 == 0 && fetchPage("http://" + hung.hostPort() + "/", "", "", "", nullptr, "", 1).empty()) ++hungEmpty;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(right.load(), kThreads * kCalls);
  // Of the eight threads only 0 and 4 also call the server that never answers, and each gives up
  // after 1 second.
  EXPECT_EQ(hungEmpty.load(), 2);
  EXPECT_TRUE(hung.waitForClosedByPeer(2, 2s));
}

}  // namespace
}  // namespace fenlio::web
