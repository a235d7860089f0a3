#include "base/html_entities.h"

#include <gtest/gtest.h>

namespace fenlio::html {
namespace {

TEST(CharacterReferences, DecodeOnceLeftToRight) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      // Names as pages write them.
      {"包邮 &amp; 送礼佳品", "包邮 & 送礼佳品"},
      {"Levi&#39;s 李维斯", "Levi's 李维斯"},
      {"&lt;b&gt;&quot;x&quot;&apos;", "<b>\"x\"'"},
      {"&copy;2014 &yen;9 &hellip;&mdash;&euro;", "©2014 ¥9 …—€"},
      {"a&nbsp;b", "a\u00A0b"},
      {"&Alpha;&alpha;", "Αα"},  // names are case-sensitive
      // Numeric: decimal and hexadecimal, the ";" optional.
      {"&#20013;&#x6587;&#X6587;", "中文文"},
      {"&#39s", "'s"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},  // beyond GBK: stays a character in UTF-8
      // Once: a decoded "&" starts nothing.
      {"&amp;lt;", "&lt;"},
      {"&amp;#39;", "&#39;"},
      // Not references: left as they stand.
      {"AT&T", "AT&T"},
      {"a & b", "a & b"},
      {"&amp", "&amp"},
      {"&unknown;", "&unknown;"},
      {"&AMP;", "&AMP;"},
      {"&#;", "&#;"},
      {"&#x;", "&#x;"},
      {"&#xZ1;", "&#xZ1;"},
      {"&", "&"},
      {"&&amp;", "&&"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeCharacterReferences(c.text), c.want) << c.text;
}

TEST(CharacterReferences, NumericValuesWithoutACharacter) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"a&#0;b", "a\uFFFDb"},
      {"&#xD800;", "\uFFFD"},
      {"&#x110000;", "\uFFFD"},
      {"&#99999999999999999999;", "\uFFFD"},
      // What pages mean by the Windows-1252 range.
      {"&#150;&#128;&#153;", "–€™"},
      // A control character would break the name's one line in the list file.
      {"a&#10;b&#13;&#x9;c&#127;", "a b  c "},
      {"&#x81;", " "},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeCharacterReferences(c.text), c.want) << c.text;
}

TEST(CharacterReferences, EveryNamedReferenceOfTheTableIsFound) {
  // Spot checks across the alphabetical table, first and last entries included:
  // a mis-sorted table loses names to the binary search.
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"AElig", "Æ"}, {"Yuml", "Ÿ"},   {"Zeta", "Ζ"},  {"aacute", "á"},    {"amp", "&"},
      {"apos", "'"},  {"middot", "·"}, {"times", "×"}, {"zwnj", "\u200C"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeCharacterReferences(std::string("&") + c.name + ";"), c.want) << c.name;
  }
}

}  // namespace
}  // namespace fenlio::html
