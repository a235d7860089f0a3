#include "collector/listing_patterns.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace fenlio::collector {
namespace {

TEST(GridPart, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"head 排序 grid 到第 foot", "排序 grid "},
      {"head grid 到第 foot", "head grid "},  // no "排序": from the start
      {"head 排序 grid foot", ""},            // no "到第" after it
      {"到第 head 排序 grid", ""},            // "到第" only before "排序"
      {"到第 排序 a 到第 b 到第", "排序 a "},
      {"", ""},
  };
  for (const auto& [page, grid] : cases) EXPECT_EQ(gridPart(page), grid) << page;
}

// One small grid per layout; the second item of each shows the pattern's
// case rule, the third a link without an id.
const char* const kOrdinary =
    "排序\n"
    "<a target=\"_blank\" href=\"http://i.example/item.htm?id=101&f=s\" class=\"permalink\" style=\"\">\n"
    "普通一\n   </a><div><s>&yen;</s><strong>12.50</strong>\n</div>\n"
    "<A TARGET=\"_BLANK\" HREF=\"http://i.example/item.htm?ID=102&f=s\" CLASS=\"PERMALINK\" STYLE=\"\">\n"
    "普通二\n</A><div><S>&YEN;</S><STRONG>8</STRONG>\n</div>\n"
    "<a target=\"_blank\" href=\"http://i.example/item.htm?id=103\" class=\"permalink\" style=\"\">\n"
    "无号\n</a><div><s>&yen;</s><strong>1.00</strong>\n</div>\n";
const char* const kShopfront =
    "<a class=\"item-name\" href=\"http://i.example/item.htm?id=201\" target=\"_blank\">旺铺一</a>"
    "<span class=\"c-price\">33.00 </span>\n"
    "<a class=\"item-name\" href=\"http://i.example/item.htm?spm=1&id=202&x=1\" target=\"_blank\">旺铺二</a>"
    "<span class=\"c-price\">34.00</span>\n"
    "<a class=\"item-name\" href=\"http://i.example/item.htm?id=\" target=\"_blank\">无号</a>"
    "<span class=\"c-price\">35.00</span>\n";
const char* const kStreet =
    "<a title=\"街一\"  href=\"http://i.example/item.htm?id=301\" target=\"_blank\"><img/></a><strong>45.00 "
    "元</strong>\n"
    "<a title=\"街二\"  href=\"http://i.example/item.htm?id=302&x\" target=\"_blank\"><img/></a><strong>46 "
    "元</strong>\n";
const char* const kMall =
    "<a class=\"item-name\" data-spm=\"d1\" href=\"http://d.example/item.htm?id=401&rn=a\" target=\"_blank\">天猫一</a>"
    "<span class=\"c-price\">99.00</span>\n"
    "<a class=\"item-name\" data-spm=\"d2\" href=\"http://d.example/item.htm?id=402\" target=\"_blank\">无号</a>"
    "<span class=\"c-price\">98.00</span>\n"
    "<a class=\"item-name\" data-spm=\"d3\" href=\"http://d.example/item.htm?id=403&rn=c\" target=\"_blank\">天猫三</a>"
    "<span class=\"c-price\">97.00</span>\n";

struct LayoutCase {
  const char* grid;
  std::string layout;
  std::vector<ListedItem> items;
};

void expectItems(const PageExtraction& got, const LayoutCase& want) {
  EXPECT_TRUE(got.failure.empty()) << got.failure;
  EXPECT_EQ(got.layout, want.layout);
  ASSERT_EQ(got.items.size(), want.items.size()) << want.layout;
  for (std::size_t i = 0; i < want.items.size(); ++i) {
    EXPECT_EQ(got.items[i].id, want.items[i].id) << want.layout << " item " << i;
    EXPECT_EQ(got.items[i].name, want.items[i].name) << want.layout << " item " << i;
    EXPECT_EQ(got.items[i].price, want.items[i].price) << want.layout << " item " << i;
  }
}

TEST(ListingLayouts, OneFixturePerLayout) {
  const LayoutCase cases[] = {
      {kOrdinary, "普通", {{"普通一", "12.50", "101"}, {"普通二", "8", "102"}}},
      // "旺铺" keeps the whole text after "id=": a link's further parameters stay in the id.
      {kShopfront, "旺铺", {{"旺铺一", "33.00 ", "201"}, {"旺铺二", "34.00", "202&x=1"}}},
      {kStreet, "店铺街", {{"街一", "45.00", "301"}, {"街二", "46", "302&x"}}},
      // The link without "&" gives no row, and its price is skipped with it.
      {kMall, "新天猫", {{"天猫一", "99.00", "401"}, {"天猫三", "97.00", "403"}}},
  };
  const ListingMatcher matcher;
  for (const auto& c : cases) expectItems(matcher.extract(c.grid), c);
}

TEST(ListingLayouts, ShopfrontWinsOverMallWhenBothMatch) {
  const std::string grid = std::string(kShopfront) + kMall;
  const ListingMatcher matcher;
  const PageExtraction got = matcher.extract(grid);
  EXPECT_EQ(got.layout, "旺铺");
  ASSERT_FALSE(got.items.empty());
  EXPECT_EQ(got.items[0].id, "201");
}

TEST(ListingLayouts, PricesPairByPositionAndMissingOnesAreEmpty) {
  std::string grid;
  for (int i = 0; i < 10; ++i) {
    grid += "<a class=\"item-name\" href=\"http://i.example/item.htm?id=" + std::to_string(600 + i) +
            "\" target=\"_blank\">n" + std::to_string(i) + "</a>";
    if (i < 8) grid += "<span class=\"c-price\">" + std::to_string(i) + ".00</span>";
  }
  const ListingMatcher matcher;
  const PageExtraction got = matcher.extract(grid);
  ASSERT_EQ(got.items.size(), 10u);
  EXPECT_EQ(got.items[7].price, "7.00");
  EXPECT_EQ(got.items[8].price, "");
  EXPECT_EQ(got.items[9].price, "");
}

TEST(ListingLayouts, DotMatchesLineFeedsInsideGroups) {
  const std::string grid =
      "<a class=\"item-name\" href=\"http://i.example/item.htm?id=7\" target=\"_blank\">two\nlines</a>";
  const ListingMatcher matcher;
  const PageExtraction got = matcher.extract(grid);
  ASSERT_EQ(got.items.size(), 1u);
  EXPECT_EQ(got.items[0].name, "two\nlines");
}

TEST(ListingLayouts, NoLayoutNoItems) {
  const ListingMatcher matcher;
  for (const char* grid : {"", "<a href=\"x\">y</a>", "排序 到第"}) {
    const PageExtraction got = matcher.extract(grid);
    EXPECT_EQ(got.layout, "") << grid;
    EXPECT_TRUE(got.items.empty()) << grid;
    EXPECT_TRUE(got.failure.empty()) << grid;
  }
}

// The search stops early where the rest of a pattern cannot follow; it must
// find exactly what a plain search over the whole text finds. Texts are
// random strings of the patterns' own pieces, so partial and overlapping
// chains are common.
TEST(ListingSearch, SameMatchesAsAPlainSearch) {
  const std::vector<std::string> words = {
      "<a target=\"_blank\" href=\"",
      "\" class=\"permalink\" style=\"\">\n",
      "\n",
      " ",
      "\t",
      "</a>",
      "</A>",
      "<a class=\"item-name\" href=\"",
      "<A CLASS=\"ITEM-NAME\" ",
      " href=\"",
      "id=",
      "ID=",
      "&",
      "7",
      "\" target=\"_blank\">",
      "<a title=\"",
      "\"  href=\"",
      "&yen;</s><strong>",
      "</strong>\n",
      "</strong>",
      "<span class=\"c-price\">",
      "</span>",
      "<strong>",
      " 元</strong>",
      "元",
      "x",
      "\"",
  };
  const ListingMatcher matcher;
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
  std::uniform_int_distribution<int> length(0, 60);
  int texts = 0;
  int matched = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int n = length(random); n > 0; --n) text += words[pick(random)];
    for (int pattern = 0; pattern < ListingMatcher::kPatterns; ++pattern) {
      const auto guarded = matcher.findAll(pattern, text);
      const auto plain = matcher.findAllPlain(pattern, text);
      ASSERT_EQ(guarded, plain) << "pattern " << pattern << " on:\n" << text;
      matched += plain.empty() ? 0 : 1;
    }
    ++texts;
  }
  // The vocabulary must produce matches of every kind for the comparison to mean something.
  EXPECT_GT(matched, texts / 4);
}

TEST(ListingSearch, EveryPatternMatchesItsOwnFixture) {
  const ListingMatcher matcher;
  const char* const grids[4] = {kOrdinary, kShopfront, kStreet, kMall};
  for (int layout = 0; layout < 4; ++layout) {
    EXPECT_EQ(matcher.findAll(layout, grids[layout]), matcher.findAllPlain(layout, grids[layout])) << layout;
    EXPECT_FALSE(matcher.findAll(layout, grids[layout]).empty()) << layout;
    EXPECT_FALSE(matcher.findAll(4 + layout, grids[layout]).empty()) << layout;
  }
}

// Thousands of links that never close: no rows and no failure (the search
// sees that no link can complete, instead of trying each one to the end).
TEST(HostilePages, UnclosedLinksGiveNoRows) {
  const char* const openings[] = {
      "<a target=\"_blank\" href=\"http://i.example/item.htm?id=1",
      "<a class=\"item-name\" href=\"http://i.example/item.htm?id=1",
      "<a title=\"x",
      "<a class=\"item-name\" data=\"1\" href=\"http://i.example/item.htm?id=1&",
  };
  std::string grid = "排序";
  while (grid.size() < 1000000) {
    for (const char* opening : openings) grid += std::string(opening) + std::string(200, 'y');
  }
  const ListingMatcher matcher;
  const PageExtraction got = matcher.extract(grid);
  EXPECT_TRUE(got.items.empty());
  EXPECT_EQ(got.layout, "");
  EXPECT_TRUE(got.failure.empty());
}

// A page on which the engine itself gives up (a long run of line feeds that
// the "普通" name's end keeps retrying): no rows, and the failure is told.
TEST(HostilePages, EngineGivingUpGivesNoRowsAndSaysWhy) {
  const std::string grid = std::string(kShopfront) +
                           "<a target=\"_blank\" href=\"http://i.example/item.htm?id=9&\" class=\"permalink\" "
                           "style=\"\">\n" +
                           std::string(30000, '\n') + "x\n</a>";
  const ListingMatcher matcher;
  const PageExtraction got = matcher.extract(grid);
  EXPECT_TRUE(got.items.empty());
  EXPECT_EQ(got.layout, "");
  EXPECT_FALSE(got.failure.empty());
}

}  // namespace
}  // namespace fenlio::collector
