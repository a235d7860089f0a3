/*
 * Checks the word rules a seller sets: replacements, deletions and banned words. The tests build a
 * RuleSettings by hand and take one of two paths. Good settings go through words(), which parses
 * them and hands back a WordRules to apply, search or fingerprint. Bad settings go through
 * parseRules, whose problem list must name the list, the entry counted from 1 and, where checked,
 * the exact message.
 */
#include "rules/word_rules.h"

#include <gtest/gtest.h>

#include "rules/rules.h"

namespace fenlio::rules {
namespace {

// Expects a parse without problems but returns the rules either way, since EXPECT does not end the
// test. Use it only for settings meant to be valid.
WordRules words(const RuleSettings& s) {
  std::vector<Problem> problems;
  WordRules w = WordRules::parse(s, problems);
  EXPECT_TRUE(problems.empty()) << (problems.empty() ? "" : problems.front().message);
  return w;
}

TEST(WordRules, ReplaceInOrderThenDelete) {
  RuleSettings s;
  // The order of the pairs matters: in the first case 正品 becomes 精品 by the first pair, the second
  // turns that into 好货, and only then is 包邮 deleted, leaving 好货连衣裙.
  s.replacements = {{"正品", "精品"}, {"精品", "好货"}, {"QQ123", "客服"}, {"Nike", "耐克"}};
  s.deletions = {"包邮", "!!"};
  const WordRules w = words(s);
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"正品包邮连衣裙", "好货连衣裙"},                 // a replacement feeds the next one
      {"Nike耐克运动鞋!!QQ123", "耐克耐克运动鞋客服"},  // mixed ASCII and Chinese
      {"nike 包 邮", "nike 包 邮"},                     // case and split words do not match
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(w.apply(c.in), c.out) << c.in;
}

TEST(WordRules, FindsTheFirstBannedWordInListOrder) {
  RuleSettings s;
  s.banned = {"仿冒", "A货", "高仿"};
  const WordRules w = words(s);
  // 高仿 stands earlier in the text, but A货 stands earlier in the list, so A货 is the answer.
  // Searching by position in the text would fail here.
  EXPECT_EQ(w.bannedIn("高仿A货包"), std::optional<std::string>("A货"));
  EXPECT_EQ(w.bannedIn("正品包"), std::nullopt);
  EXPECT_EQ(w.bannedIn("a货"), std::nullopt);
}

TEST(WordRules, RefusesWordsThePageOrTheFileCannotHold) {
  struct Case {
    const char* what;
    RuleSettings rules;
    Field field;
    int entry;
  };
  auto replace = [](std::string from, std::string to) {
    RuleSettings s;
    // The good first pair pushes the pair under test to entry 2, so a wrong count or a problem
    // blamed on the first entry shows up.
    s.replacements = {{"好", "很好"}, {std::move(from), std::move(to)}};
    return s;
  };
  auto banned = [](std::string word) {
    RuleSettings s;
    s.banned = {"好", std::move(word)};
    return s;
  };
  RuleSettings tooMany;
  // All entries past the limit are surplus, yet the first problem must point at entry 501, the
  // first one over 500, and not at the last.
  tooMany.deletions.assign(10000, "词");
  std::string longWord;
  for (int i = 0; i < 5120; ++i) longWord += "词";  // 10240 bytes in GBK, one more than the file keeps
  const Case cases[] = {
      {"arrow in the old word", replace("a=>b", "c"), Field::Replacements, 2},
      {"arrow in the new word", replace("a", "b=>c"), Field::Replacements, 2},
      {"CR LF", banned("a\r\nb"), Field::Banned, 2},
      {"not GBK", banned("\xF0\x9F\x98\x80"), Field::Banned, 2},
      {"10000 words", tooMany, Field::Deletions, 501},
      {"a banned word too long for the file", banned(longWord), Field::Banned, 2},
      {"a new word too long for the file", replace("a", longWord), Field::Replacements, 2},
  };
  for (const Case& c : cases) {
    const ParsedRules p = parseRules(c.rules);
    ASSERT_FALSE(p.ok()) << c.what;
    EXPECT_EQ(p.problems.front().field, c.field) << c.what;
    EXPECT_EQ(p.problems.front().entry, c.entry) << c.what;
  }
  // A long word is named by its start, not quoted whole.
  const ParsedRules tooLong = parseRules(banned(longWord));
  ASSERT_FALSE(tooLong.ok());
  // The quoted start is 30 characters at 3 bytes each in UTF-8, while the length in the message
  // counts GBK bytes, 2 for each character: 5120 × 2 = 10240.
  EXPECT_EQ(tooLong.problems.front().message,
            "屏蔽词第 2 条“" + longWord.substr(0, 30 * 3) + "…”太长：10240 字节，最多 10239 字节");
  const ParsedRules p = parseRules(tooMany);
  EXPECT_EQ(iniKeyOf(p.problems.front()).section, "WORD_DELETE");
  EXPECT_EQ(iniKeyOf(p.problems.front()).key, "501");
}

// Every entry's problem names its list: the line is read away from the box too.
TEST(WordRules, AnEntrysProblemNamesItsList) {
  // The emoji has no place in GBK. The characters before it show that the message quotes the whole
  // entry first and then the one character at fault.
  const std::string emoji = "词0\xF0\x9F\x98\x80";
  RuleSettings replacing;
  replacing.replacements = {{"旧", emoji}};
  RuleSettings deleting;
  deleting.deletions = {emoji};
  RuleSettings banning;
  banning.banned = {emoji};
  const struct {
    const RuleSettings* rules;
    const char* says;
  } cases[] = {
      {&replacing, "替换词第 1 条“词0😀”含有无法保存的字符“😀”"},
      {&deleting, "删除词第 1 条“词0😀”含有无法保存的字符“😀”"},
      {&banning, "屏蔽词第 1 条“词0😀”含有无法保存的字符“😀”"},
  };
  for (const auto& c : cases) {
    const ParsedRules p = parseRules(*c.rules);
    ASSERT_FALSE(p.ok()) << c.says;
    EXPECT_EQ(p.problems.front().message, c.says);
  }
}

TEST(WordRules, EachListTakesFiveHundredEntriesAndRefusesTheFiveHundredAndFirst) {
  struct List {
    Field field;
    void (*fill)(RuleSettings& s, std::size_t n);
  } const lists[] = {
      {Field::Replacements, [](RuleSettings& s, std::size_t n) { s.replacements.assign(n, {"旧", "新"}); }},
      {Field::Deletions, [](RuleSettings& s, std::size_t n) { s.deletions.assign(n, "词"); }},
      {Field::Banned, [](RuleSettings& s, std::size_t n) { s.banned.assign(n, "词"); }},
  };
  for (const List& list : lists) {
    SCOPED_TRACE(iniKeyOf({list.field, 0, ""}).section);
    RuleSettings full;
    list.fill(full, 500);
    EXPECT_TRUE(parseRules(full).ok());
    RuleSettings over;
    list.fill(over, 501);
    const ParsedRules p = parseRules(over);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.problems.front().field, list.field);
    EXPECT_EQ(p.problems.front().entry, 501);
    EXPECT_NE(p.problems.front().message.find("现在有 501 条"), std::string::npos) << p.problems.front().message;
  }
}

TEST(WordRules, FingerprintFollowsEveryList) {
  RuleSettings s;
  EXPECT_EQ(words(s).fingerprint(), "");
  s.replacements = {{"a", "b"}};
  const std::string one = words(s).fingerprint();
  s.replacements = {{"a", "c"}};
  const std::string two = words(s).fingerprint();
  // The replacements stay as they were for the second fingerprint, so the third can differ from it
  // only through the banned word.
  s.banned = {"x"};
  const std::string three = words(s).fingerprint();
  EXPECT_NE(one, "");
  EXPECT_NE(one, two);
  EXPECT_NE(two, three);
}

}  // namespace
}  // namespace fenlio::rules
