#include "rules/price_rule.h"

#include <gtest/gtest.h>

#include "rules/rules.h"

namespace fenlio::rules {
namespace {

// An empty ending, decimals or minimum means that part of the rule is not set. The rule is
// switched on here because a rule that is off leaves its tiers unused.
RuleSettings priceRule(const char* tiers, const char* ending = "", const char* decimals = "", const char* min = "") {
  RuleSettings s;
  s.priceRuleOn = true;
  s.tiers = tiers;
  s.ending = ending;
  s.decimals = decimals;
  s.minimum = min;
  return s;
}

// Expects rather than asserts, since a gtest ASSERT cannot be used in a function that returns a
// value. A mistake in a table row is therefore reported with its tiers and the loop goes on.
PriceRule parsed(const RuleSettings& s) {
  std::vector<Problem> problems;
  PriceRule rule = PriceRule::parse(s, problems);
  EXPECT_TRUE(problems.empty()) << s.tiers << ": " << (problems.empty() ? "" : problems.front().message);
  return rule;
}

TEST(PriceRule, WritesTheTierResultShapedByEndingDecimalsAndMinimum) {
  // The last tier has no upper bound. 49.99 gives 49.99*2+5 = 104.98, while 50 already falls in
  // the second tier and gives 75.
  const char* three = "0-50:*2+5;50-200:*1.5;200-:*1.1";
  struct Case {
    const char* listed;
    RuleSettings rule;
    const char* written;
  } cases[] = {
      // Worked by hand.
      {"35.00", priceRule("0-50:*2+5", "99"), "75.99"},
      {"1234567.89", priceRule("0-:*1.1", "", "2"), "1358024.68"},
      {"3.14159265358979", priceRule("0-:*3", "", "2"), "9.42"},
      // Halves the binary form would round down.
      {"1.005", priceRule("0-:*1", "", "2"), "1.01"},
      {"2.5", priceRule("0-:*1.07", "", "2"), "2.68"},  // 2.675
      // Tier bounds: FROM belongs to the tier, TO to the next.
      {"0", priceRule(three), "5"},
      {"49.99", priceRule(three), "104.98"},
      {"50", priceRule(three), "75"},
      {"199.99", priceRule(three, "", "2"), "299.99"},  // 299.985
      {"200", priceRule(three), "220"},
      {"99999", priceRule(three), "109998.9"},
      // Outside every tier: as listed, not even shaped.
      {"5.50", priceRule("10-20:*2", "99", "", "8"), "5.50"},
      {"20", priceRule("10-20:*2"), "20"},
      // Without tiers the price stays but is still shaped.
      {"12.30", priceRule("", "99"), "12.99"},
      {"12.3", priceRule("", "", "2"), "12.30"},
      // No ending, no decimals: the copy settings' number text.
      {"35.00", priceRule("0-:*1.1"), "38.5"},
      {"100", priceRule("0-:*1-0.01"), "99.99"},
      {"100", priceRule("0-:+0.5"), "100.5"},
      // The ending replaces the fraction, also upwards and downwards.
      {"10.995", priceRule("0-:*1", "00"), "10.00"},
      // Minimum: written like the others.
      {"12", priceRule("0-:*0.5", "", "", "10"), "10"},
      {"12", priceRule("0-:*0.5", "", "2", "10"), "10.00"},
      {"12", priceRule("0-:*0.5", "99", "", "10"), "10.00"},
      {"30", priceRule("0-:*0.5", "99", "", "10"), "15.99"},
      // The ending is applied before the minimum is compared.
      {"19", priceRule("0-:*0.5", "99", "", "9.8"), "9.99"},
      {"  35.00 ", priceRule("0-:*2"), "70"},
  };
  // With minimum 10 and ending 99, 12 is halved to 6, shaped to 6.99, found too low and written as
  // 10.00, not 10.99. 19 is halved to 9.5 and shaped to 9.99, which passes a minimum of 9.8;
  // compared before shaping, it would have been raised.
  for (const Case& c : cases) {
    const PriceResult r = parsed(c.rule).apply(c.listed);
    EXPECT_EQ(r.text, c.written) << c.listed << " with " << c.rule.tiers << " ending " << c.rule.ending << " decimals "
                                 << c.rule.decimals << " min " << c.rule.minimum;
    // A price outside the tiers is also written as listed, but that is a normal result, so it
    // gives no reason either.
    EXPECT_EQ(r.kept, "") << c.listed;
  }
}

TEST(PriceRule, KeepsTheListedPriceRatherThanWriteANegativeOrEmptyOne) {
  struct Case {
    const char* listed;
    const char* tiers;
  } cases[] = {{"5", "0-:-10"},        {"", "0-:*2"},
               {"abc", "0-:*2"},        {"-3", "0-:*2"},
               {"35.00-40.00", "0-:*2"}, {"100000000", "0-:*1"},  // no listed price reaches the ceiling
               {"60000000", "0-:*2"}};                            // nor a price the rule works out
  for (const Case& c : cases) {
    const PriceResult r = parsed(priceRule(c.tiers, "99", "", "1")).apply(c.listed);
    EXPECT_EQ(r.text, c.listed) << c.listed;
    EXPECT_NE(r.kept, "") << c.listed;
  }
  EXPECT_EQ(parsed(priceRule("0-:*1")).apply("99999999.5").text, "99999999.5");
}

TEST(PriceRule, WrittenPriceTakesTheRuleOnlyWhenItIsOn) {
  RuleSettings s = priceRule("0-:*2");
  std::vector<Problem> problems;
  const PriceRule on = PriceRule::parse(s, problems);
  s.priceRuleOn = false;
  const PriceRule off = PriceRule::parse(s, problems);
  // The tiers win over the percentage: 35.00*2 is 70. With the rule off, 110 percent gives 38.5,
  // and with both off the listed text stays as it is, zeros included.
  EXPECT_EQ(writtenPrice("35.00", on, true, "110").text, "70");
  EXPECT_EQ(writtenPrice("35.00", off, true, "110").text, "38.5");
  EXPECT_EQ(writtenPrice("35.00", off, false, "110").text, "35.00");
  EXPECT_EQ(off.fingerprint(), "");
  EXPECT_NE(on.fingerprint(), "");
}

TEST(PriceRule, RefusesEveryFieldThatDoesNotParseAndNamesIt) {
  struct Case {
    RuleSettings rule;
    Field field;
    int entry;
  } cases[] = {
      {priceRule("abc"), Field::Tiers, 1},
      {priceRule("0-50"), Field::Tiers, 1},
      {priceRule("0-50:*2;50-20:*2"), Field::Tiers, 2},
      {priceRule("0-50:*-2"), Field::Tiers, 1},
      {priceRule("0-50:*0"), Field::Tiers, 1},
      {priceRule("0-50:*1000"), Field::Tiers, 1},
      {priceRule("0-50:x2"), Field::Tiers, 1},
      {priceRule("0-50:*2+"), Field::Tiers, 1},
      {priceRule("-5-10:*2"), Field::Tiers, 1},
      {priceRule("0-999999999:*2"), Field::Tiers, 1},
      {priceRule("0-50:*2;40-60:*2"), Field::Tiers, 2},
      {priceRule("100-:*1;150-200:*2"), Field::Tiers, 2},
      {priceRule("0-:*1;0-:*2"), Field::Tiers, 2},
      {priceRule("0-:*1", "9x"), Field::Ending, 0},
      {priceRule("0-:*1", "999"), Field::Ending, 0},
      {priceRule("0-:*1", "", "7"), Field::Decimals, 0},
      {priceRule("0-:*1", "", "two"), Field::Decimals, 0},
      {priceRule("0-:*1", "", "", "-1"), Field::Minimum, 0},
      {priceRule("0-:*1", "", "", "abc"), Field::Minimum, 0},
      // Blanks are ignored, but the settings file still has to keep them.
      {priceRule(("0-:*1" + std::string(IniFile::kLongestValue, ' ')).c_str()), Field::Tiers, 0},
      {priceRule("0-:*1", "", "", std::string(IniFile::kLongestValue + 1, ' ').c_str()), Field::Minimum, 0},
  };
  for (const Case& c : cases) {
    const ParsedRules p = parseRules(c.rule);
    ASSERT_FALSE(p.ok()) << c.rule.tiers << "|" << c.rule.ending << "|" << c.rule.decimals << "|" << c.rule.minimum;
    EXPECT_EQ(p.problems.front().field, c.field) << c.rule.tiers;
    EXPECT_EQ(p.problems.front().entry, c.entry) << c.rule.tiers;
    EXPECT_NE(p.problems.front().message, "");
  }
  // Touching tiers and blanks are fine; so is a closing ";".
  EXPECT_TRUE(parseRules(priceRule(" 0 - 50 : *2 + 5 ; 50-:*1.5 ;")).ok());
}

TEST(PriceRule, TakesEachEndOfEveryBoundedSettingAndRefusesJustPastIt) {
  struct Case {
    RuleSettings rule;
    bool taken;
    Field field;  // when refused
  } const cases[] = {
      // Decimals: 0 to 6.
      {priceRule("0-:*1", "", "0"), true, Field::Decimals},
      {priceRule("0-:*1", "", "6"), true, Field::Decimals},
      {priceRule("0-:*1", "", "7"), false, Field::Decimals},
      {priceRule("0-:*1", "", "-1"), false, Field::Decimals},
      // Ending: two digits.
      {priceRule("0-:*1", "00"), true, Field::Ending},
      {priceRule("0-:*1", "99"), true, Field::Ending},
      {priceRule("0-:*1", "9"), false, Field::Ending},
      {priceRule("0-:*1", "100"), false, Field::Ending},
      // Multiplier: above 0, at most 100.
      {priceRule("0-:*0.01"), true, Field::Tiers},
      {priceRule("0-:*100"), true, Field::Tiers},
      {priceRule("0-:*0"), false, Field::Tiers},
      {priceRule("0-:*100.01"), false, Field::Tiers},
      // Every amount stays below 100000000.
      {priceRule("99999999.99-:*1"), true, Field::Tiers},
      {priceRule("100000000-:*1"), false, Field::Tiers},
      {priceRule("0-99999999.99:*1"), true, Field::Tiers},
      {priceRule("0-100000000:*1"), false, Field::Tiers},
      {priceRule("0-:+99999999.99"), true, Field::Tiers},
      {priceRule("0-:+100000000"), false, Field::Tiers},
      {priceRule("0-:-100000000"), false, Field::Tiers},
      {priceRule("0-:*1", "", "", "0"), true, Field::Minimum},
      {priceRule("0-:*1", "", "", "99999999.99"), true, Field::Minimum},
      {priceRule("0-:*1", "", "", "100000000"), false, Field::Minimum},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule.tiers + "|" + c.rule.ending + "|" + c.rule.decimals + "|" + c.rule.minimum);
    const ParsedRules p = parseRules(c.rule);
    EXPECT_EQ(p.ok(), c.taken) << (p.problems.empty() ? "" : p.problems.front().message);
    if (!c.taken && !p.problems.empty()) {
      EXPECT_EQ(p.problems.front().field, c.field);
    }
  }
}

// An overlap names both tiers, counted as the seller typed them (a tier
// that did not parse still counts).
TEST(PriceRule, AnOverlapNamesBothTiers) {
  const struct {
    const char* tiers;
    const char* message;
  } cases[] = {
      {"0-50:*2;40-60:*2", "第 2 档“40-60:*2”与第 1 档“0-50:*2”重叠"},
      {"abc;0-50:*2;100-:*1;40-60:*2", "第 4 档“40-60:*2”与第 2 档“0-50:*2”重叠"},
  };
  for (const auto& c : cases) {
    const ParsedRules p = parseRules(priceRule(c.tiers));
    ASSERT_FALSE(p.ok()) << c.tiers;
    EXPECT_EQ(p.problems.back().message, c.message) << c.tiers;
  }
}

TEST(PriceRule, TakesAtMostTwentyTiers) {
  std::string tiers;
  // The tiers 0-1, 1-2 up to 20-21 touch without overlapping, so their number is the one thing
  // wrong.
  for (int i = 0; i < 21; ++i) tiers += std::to_string(i) + "-" + std::to_string(i + 1) + ":*2;";
  const ParsedRules p = parseRules(priceRule(tiers.c_str()));
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.problems.front().field, Field::Tiers);
  EXPECT_EQ(iniKeyOf(p.problems.front()).section, "PRICE_RULE");
  // Tiers share one key, so the entry number does not show here, unlike in the word lists, where
  // it is the key.
  EXPECT_EQ(iniKeyOf(p.problems.front()).key, "tiers");
  // Cuts off the last tier, 20-21. The one before it ends in "20:", so the search cannot stop
  // there, and twenty tiers with a closing ";" remain.
  tiers.erase(tiers.rfind("20-"));
  EXPECT_TRUE(parseRules(priceRule(tiers.c_str())).ok());
}

}  // namespace
}  // namespace fenlio::rules
