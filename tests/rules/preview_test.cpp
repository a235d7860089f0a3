#include "rules/preview.h"

#include <gtest/gtest.h>

namespace fenlio::rules {
namespace {

TEST(Preview, ShowsWhatTheRunWritesForEachRow) {
  SettingsPage page;
  page.search[1] = "旧";
  page.replace[1] = "新";
  page.priceAdjust = true;  // replaced by the tiers while they are on
  page.price = "200";
  page.rules.priceRuleOn = true;
  page.rules.tiers = "0-50:*2+5;50-:*1.1";
  page.rules.ending = "99";
  page.rules.replacements = {{"新款", "爆款"}};
  page.rules.deletions = {"包邮"};
  page.rules.banned = {"高仿"};
  const ParsedRules parsed = parseRules(page.rules);
  ASSERT_TRUE(parsed.ok());
  const std::vector<ItemRow> rows = {
      {"旧款包邮T恤", "35.00", "http://a", "1", 0},
      {"高仿手表", "88", "http://b", "2", 0},
      {"Nike新款", "abc", "http://c", "3", 0},
  };
  const auto out = previewRows(rows, page, parsed.rules);
  ASSERT_EQ(out.size(), 3U);
  // 35.00 falls in the first tier: 35 * 2 + 5 = 75, and the ending makes it 75.99.
  EXPECT_EQ(out[0].newPrice, "75.99");
  EXPECT_EQ(out[0].newName, "爆款T恤");  // the pair first, then the word rules
  EXPECT_EQ(out[0].banned, "");
  EXPECT_EQ(out[1].banned, "高仿");
  // A banned row shows no new price, although 88 would fit the second tier.
  EXPECT_EQ(out[1].newPrice, "");
  // A price that is no number stays as it is, with a note in kept, while the name rules still
  // apply.
  EXPECT_EQ(out[2].newPrice, "abc");
  EXPECT_NE(out[2].kept, "");
  EXPECT_EQ(out[2].newName, "Nike爆款");

  page.rules.priceRuleOn = false;
  // The rules are parsed again because the earlier result was made with the price rule on. Now 200
  // percent of 35.00 gives 70, without the 99 ending.
  const auto off = previewRows(rows, page, parseRules(page.rules).rules);
  EXPECT_EQ(off[0].newPrice, "70");  // the percentage again
}

// A row added from its own item page has no listed price: the run prices the
// gateway's answer, so the preview shows no price of its own for it.
TEST(Preview, ARowWithoutAListedPriceHasNoPriceBeforeTheRun) {
  SettingsPage page;
  page.priceAdjust = true;
  page.price = "120";
  page.rules.replacements = {{"新款", "爆款"}};
  for (const bool ruleOn : {false, true}) {
    SCOPED_TRACE(ruleOn);
    page.rules.priceRuleOn = ruleOn;
    page.rules.tiers = "0-:*2";
    const ParsedRules parsed = parseRules(page.rules);
    ASSERT_TRUE(parsed.ok());
    for (const std::string listed : {"", "  "}) {
      const auto out = previewRows({{"新款T恤", listed, "http://a", "1", 0}}, page, parsed.rules);
      ASSERT_EQ(out.size(), 1U);
      EXPECT_TRUE(out[0].priceUnknown);
      EXPECT_EQ(out[0].newPrice, "");  // not the "0" an empty price would compute to
      EXPECT_EQ(out[0].kept, "");
      EXPECT_EQ(out[0].newName, "爆款T恤");
    }
  }
  const auto priced = previewRows({{"T恤", "10", "http://a", "1", 0}}, page, parseRules(page.rules).rules);
  EXPECT_FALSE(priced[0].priceUnknown);
}

}  // namespace
}  // namespace fenlio::rules
