#include <gtest/gtest.h>

#include "web/fetcher.h"
#include "web/http_layer.h"

namespace fenlio::web {
namespace {

TEST(SliceBetween, MarkersAsTheyOccurFirst) {
  struct Case {
    const char* text;
    const char* left;
    const char* right;
    const char* expected;
  };
  const Case cases[] = {
      {"a[b]c[d]", "[", "]", "b"},  {"a[b]c[d]", "[", "", "b]c[d]"},
      {"a[b]c[d]", "", "]", "a[b"}, {"a[b]c", "{", "]", ""},
      {"a[b]c", "[", "}", ""},      {"a[b]c", "{", "", ""},
      {"a[b]c", "", "}", ""},       {"x]y[z]", "[", "]", "z"},  // the right marker is searched after the left one
      {"[]", "[", "]", ""},         {"AbA", "a", "", ""},       // exact case
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sliceBetween(c.text, c.left, c.right), c.expected)
        << "text=" << c.text << " left=" << c.left << " right=" << c.right;
  }
}

TEST(CollectSetCookies, KeepsOnlyCookiesWithAValueAndAnAttributeEnd) {
  const std::string block =
      "HTTP/1.1 200 OK\r\n"
      "Set-Cookie:  cna=abc123; path=/; domain=.taobao.com\r\n"
      "Set-Cookie: empty=; path=/\r\n"
      "Set-Cookie: last=1\r\n"
      "Content-Type: text/html\r\n\r\n";
  EXPECT_EQ(collectSetCookies(block), "cna=abc123");
}

TEST(CollectSetCookies, JoinsPairsAndNeedsTheExactHeaderName) {
  EXPECT_EQ(collectSetCookies("Set-Cookie: a=1; path=/\r\nSet-Cookie: b=2;\r\n"), "a=1; b=2");
  EXPECT_EQ(collectSetCookies("set-cookie: a=1; path=/\r\n"), "");
  EXPECT_EQ(collectSetCookies(""), "");
  // Odd attributes do not matter: the pair is what stands before the first ";".
  EXPECT_EQ(collectSetCookies("Set-Cookie: t=x=y; Expires=Thu, 01 Jan 1970 00:00:00 GMT; HttpOnly\r\n"), "t=x=y");
}

TEST(UrlSplit, HostPortAndPath) {
  struct Case {
    const char* url;
    const char* host;
    int port;
    const char* path;
  };
  const Case cases[] = {
      {"http://Item.TAOBAO.com:8080", "item.taobao.com", 8080, "/"},
      {"http://item.taobao.com/item.htm?id=1#desc", "item.taobao.com", 80, "/item.htm?id=1#desc"},
      {"shop1.taobao.com/search.htm", "shop1.taobao.com", 80, "/search.htm"},
      {"http://h:81abc/x", "h", 81, "/x"},  // leading numeric part of the port
      {"http://h:/x", "h", 0, "/x"},
      {"http://h:x1/x", "h", 0, "/x"},
      {"http://h:99999999999/x", "h", 0, "/x"},  // does not fit: no number
      {"https://secure.example.com/a", "https", 0, "//secure.example.com/a"},
      {"http://p/q", "p", 80, "/q"},  // a short host is not found inside "http://"
      {"", "", 80, "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(urlHost(c.url), c.host) << c.url;
    EXPECT_EQ(urlPort(c.url), c.port) << c.url;
    EXPECT_EQ(urlPath(c.url), c.path) << c.url;
  }
}

TEST(WireUrl, EscapesWhatARequestLineCannotCarry) {
  EXPECT_EQ(http::wireUrl("http://a/b?c=d&e=f"), "http://a/b?c=d&e=f");
  EXPECT_EQ(http::wireUrl("http://a/b c"), "http://a/b%20c");
  EXPECT_EQ(http::wireUrl("http://a/x\r\nHost: evil"), "http://a/x%0D%0AHost:%20evil");
  // Text is UTF-8 inside the program; on the wire it is GBK.
  EXPECT_EQ(http::wireUrl("http://a/\xE5\xAE\x9D\xE8\xB4\x9D.jpg"), "http://a/%B1%A6%B1%B4.jpg");
  // Bytes that are already GBK stay as they are, escaped.
  EXPECT_EQ(http::wireUrl("http://a/\xB1\xA6"), "http://a/%B1%A6");
}

}  // namespace
}  // namespace fenlio::web
