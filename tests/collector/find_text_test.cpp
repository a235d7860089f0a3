#include "collector/find_text.h"

#include <gtest/gtest.h>

#include <string>

namespace fenlio::collector {
namespace {

struct BetweenCase {
  std::string text, left, right, expected;
};

TEST(FindBetween, Table) {
  const BetweenCase cases[] = {
      {"a<b>c</b>d", "<b>", "</b>", "c"},
      {"a<B>c</b>d", "<b>", "</B>", "c"},  // ASCII letters without regard to case
      {"x itemId:\"42\", y", "ITEMID:\"", "\",", "42"},
      {"<b>one</b><b>two</b>", "<b>", "</b>", "one"},  // first occurrences
      {"</b>x<b>y</b>", "<b>", "</b>", "y"},           // the right marker after the left one
      {"<b>open", "<b>", "</b>", ""},                  // no right marker after it
      {"no markers", "<b>", "</b>", ""},
      {"12345&x=1", "", "&", "12345"},  // empty left: from the start
      {"12345", "", "&", ""},           // empty left, no right
      {"", "", "&", ""},                // empty text
      {"<b></b>", "<b>", "</b>", ""},
      {"宝贝<title>标题</title>", "<TITLE>", "</TITLE>", "标题"},  // UTF-8 between the markers
      {"ÄÖ<b>x</b>", "äö<b>", "</b>", ""},                         // only ASCII letters fold
  };
  for (const auto& c : cases) {
    EXPECT_EQ(findBetween(c.text, c.left, c.right), c.expected) << c.text << " | " << c.left << " | " << c.right;
  }
}

TEST(TextAfterLast, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"1/7", "7"}, {"1/2/33", "33"},  // the last occurrence
      {"17", ""},                      // no marker
      {"3/", ""},   {"", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(textAfterLast(text, "/"), expected) << text;
  EXPECT_EQ(textAfterLast("aXbxc", "x"), "c");  // exact case
  EXPECT_EQ(textAfterLast("aXb", "x"), "");
}

TEST(PageText, ZeroBytesBecomeSpacesAndGbkBecomesUtf8) {
  const std::string body = std::string("a\0b", 3) + "\xB1\xA6\xB1\xB4";  // "宝贝" in GBK
  EXPECT_EQ(pageText(body), "a b宝贝");
  EXPECT_EQ(pageText(""), "");
}

}  // namespace
}  // namespace fenlio::collector
