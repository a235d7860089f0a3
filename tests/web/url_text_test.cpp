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
      {"https://Secure.example.com/a", "secure.example.com", 443, "/a"},
      {"https://h:8443", "h", 8443, "/"},
      // What stands before the first scheme mark is not part of the address.
      {" http://item.taobao.com/item.htm?id=1", "item.taobao.com", 80, "/item.htm?id=1"},
      {"\xE7\x9C\x8B\xE8\xBF\x99\xE4\xB8\xAA http://h:81/x", "h", 81, "/x"},
      {"see https://a/p?u=http://b/q", "a", 443, "/p?u=http://b/q"},
      {"see http://a/p?u=https://b/q", "a", 80, "/p?u=https://b/q"},
      // A scheme is the same in any case, as the picture check takes it.
      {"HTTP://h/x", "h", 80, "/x"},
      {"HtTpS://H:8443/x", "h", 8443, "/x"},
      {"http://p/q", "p", 80, "/q"},       // a short host is not found inside "http://"
      {"", "", 80, "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(urlHost(c.url), c.host) << c.url;
    EXPECT_EQ(urlPort(c.url), c.port) << c.url;
    EXPECT_EQ(urlPath(c.url), c.path) << c.url;
  }
}

TEST(RequestAddress, IsBuiltFromTheSplit) {
  struct Case {
    const char* url;
    const char* address;  // empty: no request can be made
  };
  const Case cases[] = {
      {"http://Item.Example.com/item.htm?id=7#d", "http://item.example.com/item.htm?id=7#d"},
      {"  \t\xE5\xAE\x9D\xE8\xB4\x9D\xEF\xBC\x9Ahttp://a:8080", "http://a:8080/"},
      {"http://a:80/x", "http://a/x"},
      {"HTTP://A/P.JPG", "http://a/P.JPG"},
      {"HTTPS://a/x", "https://a/x"},
      {"copied: https://a:443/x y", "https://a/x%20y"},
      {"https://a:80/x", "https://a:80/x"},
      {"shop1.example.com/search.htm", "http://shop1.example.com/search.htm"},
      {"http://", ""},
      {"http:///x", ""},
      {"http://h:/x", ""},
      {"http://h:70000/x", ""},
      {"ftp://h/x", ""},  // host "ftp", no port: as the split reads it
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::requestAddress(c.url).value_or(""), c.address) << c.url;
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
