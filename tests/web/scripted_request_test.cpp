/*
 * Sends ScriptedRequest to a local HangServer and checks the outcome from both ends: the raw
 * request text the server recorded, and the body and cookie store the caller gets back. A server
 * built with a reply answers with that canned text; one built without stays silent, which drives
 * the timeout test. Requests are compared as text, so header order counts as much as header
 * values.
 */
#include "web/scripted_request.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/hangserver.h"

namespace fenlio::web {
namespace {

using namespace std::chrono_literals;

const char kAccept[] =
    "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";

// extraHeaders is pasted in right before Content-Length, so it must be empty or made of whole
// header lines ending in CRLF; otherwise it would run into the next header.
std::string reply(const std::string& extraHeaders, const std::string& body) {
  return "HTTP/1.1 200 OK\r\n" + extraHeaders + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

TEST(ScriptedRequest, FixedHeadersInOrderWithTheAddressAsReferer) {
  testing::HangServer server(reply("", "<doc/>"));
  const std::string address = "http://127.0.0.1:" + std::to_string(server.port()) + "/zorv_api/logo319.xml";
  EXPECT_EQ(ScriptedRequest(address), "<doc/>");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0],
            "GET /zorv_api/logo319.xml HTTP/1.1\r\n"
            "Host: 127.0.0.1:" +
                std::to_string(server.port()) +
                "\r\n"
                "Referer: " +
                address +
                "\r\n"
                "Accept: " +
                kAccept +
                "\r\n"
                "Accept-Language: zh-cn\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\n\r\n");
}

TEST(ScriptedRequest, BodyCookieAndReferringPage) {
  testing::HangServer server(reply("", "done"));
  const std::string address = "http://127.0.0.1:" + std::to_string(server.port()) + "/post";
  EXPECT_EQ(ScriptedRequest(address, "POST", "k=v&x=1", "sid=42", nullptr, "", 5, "", "", "http://from.example/"),
            "done");
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string req = server.requests()[0];
  EXPECT_EQ(req.rfind("POST /post HTTP/1.1\r\n", 0), 0u) << req;
  EXPECT_NE(req.find("\r\nReferer: http://from.example/\r\nAccept: "), std::string::npos) << req;
  EXPECT_NE(req.find("\r\nContent-Type: application/x-www-form-urlencoded\r\nCookie: sid=42\r\n"), std::string::npos)
      << req;
  // The body k=v&x=1 is seven characters long, so the length header and the tail compared below
  // both use 7.
  EXPECT_NE(req.find("Content-Length: 7\r\n"), std::string::npos) << req;
  EXPECT_EQ(req.substr(req.size() - 7), "k=v&x=1");
}

TEST(ScriptedRequest, CookieStoreGainsTheAnswersPairs) {
  struct Case {
    const char* store;
    const char* setCookies;
    const char* expected;
  };
  // New pairs go after what the store already held, joined by "; ", without attributes such as
  // path. The last row adds nothing: empty= has no value, and noattr=1 has no semicolon after it.
  const Case cases[] = {
      {"", "Set-Cookie: a=1; path=/\r\nSet-Cookie: b=2; HttpOnly\r\n", "a=1; b=2"},
      {"old=0", "", "old=0"},
      {"old=0", "Set-Cookie: a=1; path=/\r\n", "old=0; a=1"},
      {"", "Set-Cookie: empty=; path=/\r\nSet-Cookie: noattr=1\r\n", ""},
  };
  for (const auto& c : cases) {
    testing::HangServer server(reply(c.setCookies, "x"));
    std::string store = c.store;
    EXPECT_EQ(ScriptedRequest("http://127.0.0.1:" + std::to_string(server.port()) + "/", "", "", "", &store), "x");
    EXPECT_EQ(store, c.expected) << c.setCookies;
  }
}

TEST(ScriptedRequest, NoAnswerGivesEmptyWithinThePhaseLimits) {
  testing::HangServer server;
  const auto start = std::chrono::steady_clock::now();
  std::string store = "kept";
  EXPECT_EQ(ScriptedRequest("http://127.0.0.1:" + std::to_string(server.port()) + "/", "", "", "", &store, "", 1), "");
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The lower bound shows that the call waited out its one-second limit rather than failing at
  // once on connect.
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 4.5);  // four phases of one second at most
  EXPECT_EQ(store, "kept");
  EXPECT_TRUE(server.waitForClosedByPeer(1, 1s));
}

}  // namespace
}  // namespace fenlio::web
