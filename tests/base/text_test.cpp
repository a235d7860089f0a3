/*
 * Checks conversion between UTF-8 and GBK, replacing and splitting in either encoding, trimming,
 * and numbers to and from text. The GBK versions must respect whole characters, since a trail byte
 * can equal an ASCII sign; one replacement table runs through both encodings to show that they
 * agree.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <cmath>

namespace fenlio::text {
namespace {

TEST(GbkConversion, RoundTripsChineseText) {
  const std::string utf8 = "宝贝名称，价格￥9.90";
  const std::string gbk = utf8ToGbk(utf8);
  EXPECT_EQ(gbk.substr(0, 2), "\xB1\xA6");  // 宝 in GBK
  EXPECT_EQ(gbkToUtf8(gbk), utf8);
}

// A bad lead byte costs only itself: the space after 0x81 stays, so damage does not swallow the
// text behind it.
TEST(GbkConversion, InvalidBytesBecomeReplacementCharacters) {
  // 0x81 followed by 0x20 is not a GBK character; 0xFF never is.
  EXPECT_EQ(gbkToUtf8("a\x81 b\xFF"), "a\xEF\xBF\xBD b\xEF\xBF\xBD");
  // A lead byte at the very end.
  EXPECT_EQ(gbkToUtf8("ab\xB1"), "ab\xEF\xBF\xBD");
}

TEST(GbkConversion, UnmappableCharactersBecomeQuestionMarksAndAreReported) {
  std::string lost;
  const std::string gbk = utf8ToGbk("好\xF0\x9F\x98\x80货", &lost);  // an emoji between two characters
  EXPECT_EQ(gbk, utf8ToGbk("好") + "?" + utf8ToGbk("货"));
  EXPECT_EQ(lost, "\xF0\x9F\x98\x80");
  lost.clear();
  EXPECT_EQ(utf8ToGbk("a\xC3", &lost), "a?");  // broken UTF-8
}

TEST(GbkConversion, LooksLikeUtf8) {
  EXPECT_TRUE(looksLikeUtf8("名称"));
  EXPECT_TRUE(
      looksLikeUtf8("\xEF\xBB\xBF"
                    "abc"));
  // Plain ASCII reads the same in both encodings and so says nothing about which it is; only the
  // mark in front tips it.
  EXPECT_FALSE(looksLikeUtf8("abc"));
  EXPECT_FALSE(looksLikeUtf8(utf8ToGbk("名称")));
}

TEST(GbkAwareReplace, NeverMatchesInsideADoubleByteCharacter) {
  // 乗 is 0x81 0x5C in GBK: its trail byte is a backslash; 亅 is 0x81 0x7C ("|").
  const std::string gbk = utf8ToGbk("乗a\\亅|");
  EXPECT_EQ(gbkReplaceAll(gbk, "\\", "/"), utf8ToGbk("乗a/亅|"));
  EXPECT_EQ(gbkReplaceAll(gbk, "|", "-"), utf8ToGbk("乗a\\亅-"));
  // A pair of separators made of a trail byte and the next "|" is not a separator.
  EXPECT_EQ(gbkSplitAll(utf8ToGbk("亅|x||y"), "||").size(), 2U);
}

TEST(Replace, LiteralCaseSensitiveEveryOccurrence) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* want;
  } cases[] = {
      {"aXbXc", "X", "--", "a--b--c"}, {"aXbxc", "X", "", "abxc"},       {"aaaa", "aa", "b", "bb"},
      {"abc", "", "z", "abc"},         {"QQ号123QQ", "QQ", "", "号123"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replaceAll(c.text, c.from, c.to), c.want) << c.text;
    EXPECT_EQ(gbkToUtf8(gbkReplaceAll(utf8ToGbk(c.text), utf8ToGbk(c.from), utf8ToGbk(c.to))), c.want) << c.text;
  }
}

TEST(Replace, InPlaceGivesWhatTheCopyingReplacementGives) {
  struct Case {
    std::string text;
    std::string from;
    std::string to;
  };
  // The replacements here are longer, shorter or empty, and "ab" to "abab" holds the searched text
  // itself, which must not be replaced again.
  const Case cases[] = {
      {"aXbXc", "X", "--"},         {"XXX", "X", "YY"},          {"aXbxc", "X", ""},
      {"aaaa", "aa", "b"},          {"aaaaa", "aa", "bbb"},      {"abc", "", "z"},
      {"QQ号123QQ", "QQ", ""},      {"a,b,,c,", ",", "，"},       {"&quot;x&quot;", "&quot;", "\"\""},
      {"\r\n\r\n", "\r\n", ""},   {"abab", "ab", "abab"},      {"none", "x", "yy"},
      {"", ",", "，"},               {"x&amp;nbsp;", "&amp;nbsp;", " "}, {"aaa", "aa", "aaa"},
  };
  for (const Case& c : cases) {
    std::string inPlace = c.text;
    replaceAllInPlace(inPlace, c.from, c.to);
    EXPECT_EQ(inPlace, replaceAll(c.text, c.from, c.to)) << c.text << " " << c.from << " -> " << c.to;
  }
}

TEST(Split, EmptyPiecesCountExceptAfterAFinalSeparator) {
  using V = std::vector<std::string>;
  EXPECT_EQ(splitAll("a||b||||d", "||"), (V{"a", "b", "", "d"}));
  EXPECT_EQ(splitAll("||a", "||"), (V{"", "a"}));
  // A final separator ends the last piece and starts no new one, so "||" alone is one empty piece
  // and "" is none.
  EXPECT_EQ(splitAll("a||b||", "||"), (V{"a", "b"}));
  EXPECT_EQ(splitAll("", "||"), V{});
  EXPECT_EQ(splitAll("||", "||"), V{""});
}

TEST(Trim, RemovesAsciiAndFullWidthBlanksOnly) {
  EXPECT_EQ(trimBlanks("　 a b　 "), "a b");
  EXPECT_EQ(trimBlanks("\ta\r\n"), "\ta\r\n");
  EXPECT_EQ(trimBlanks("　"), "");
  // Only the ASCII space goes; trimming ends at the full-width blank behind it.
  EXPECT_EQ(trimSpaces(" 　a "), "　a");
}

TEST(Numbers, TextByPercentThirteenG) {
  EXPECT_EQ(numberToText(38.5), "38.5");
  EXPECT_EQ(numberToText(35.0), "35");
  EXPECT_EQ(numberToText(35.0 * 110 / 100), "38.5");
  // The sum is 0.30000000000000004 as a double; thirteen digits round that away.
  EXPECT_EQ(numberToText(0.1 + 0.2), "0.3");
  // Sixteen digits do not fit in thirteen, so the text turns to an exponent and drops the last
  // three.
  EXPECT_EQ(numberToText(1234567890123456.0), "1.234567890123e+15");
  EXPECT_EQ(numberToText(0), "0");
}

TEST(Numbers, LeadingNumericPart) {
  // An exponent without digits is left out, so "1e" is 1, while "1e400" is past the range of a
  // double and gives 0.
  struct Case {
    const char* text;
    double want;
  } cases[] = {
      {"35.00", 35}, {"12abc", 12}, {"abc", 0},   {"", 0},     {"-0", 0},   {" 7.5元", 7.5},
      {"1e3", 1000}, {"1e", 1},     {"1e400", 0}, {".5", 0.5}, {"-3.", -3}, {"+4", 4},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(textToNumber(c.text), c.want) << c.text;
}

TEST(CaseHelpers, AsciiOnly) {
  EXPECT_EQ(findNoCase("xxHTTP://a", "http://"), 2U);
  EXPECT_EQ(findNoCase("abc", "abcd"), std::string::npos);
  EXPECT_TRUE(equalsNoCase("ItEm", "item"));
  EXPECT_EQ(toLowerAscii("ÄB名"), "Äb名");
}

}  // namespace
}  // namespace fenlio::text
