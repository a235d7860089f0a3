#include "engine/item_mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "engine/csv_reader.h"
#include "engine/data_package.h"
#include "engine/engine_fixtures.h"

namespace fenlio::engine {
namespace {

using testing::fixture;
using testing::kItemId;

// Takes the actual record first and the expected one second. It uses EXPECT, so one run reports
// every field that differs, each with the context and the field's name. A field added to
// ItemRecord is not compared until it is listed here.
void expectSameRecord(const ItemRecord& a, const ItemRecord& e, const std::string& context) {
#define FENLIO_FIELD(f) EXPECT_EQ(a.f, e.f) << context << ": " #f
  FENLIO_FIELD(title);
  FENLIO_FIELD(cid);
  FENLIO_FIELD(seller_cids);
  FENLIO_FIELD(location_state);
  FENLIO_FIELD(location_city);
  FENLIO_FIELD(price);
  FENLIO_FIELD(num);
  FENLIO_FIELD(valid_thru);
  FENLIO_FIELD(freight_payer);
  FENLIO_FIELD(post_fee);
  FENLIO_FIELD(ems_fee);
  FENLIO_FIELD(express_fee);
  FENLIO_FIELD(has_warranty);
  FENLIO_FIELD(list_time);
  FENLIO_FIELD(desc);
  FENLIO_FIELD(props);
  FENLIO_FIELD(modified);
  FENLIO_FIELD(approve_status);
  FENLIO_FIELD(picture);
  FENLIO_FIELD(skus);
  FENLIO_FIELD(input_pids);
  FENLIO_FIELD(input_str);
  FENLIO_FIELD(outer_id);
  FENLIO_FIELD(property_alias);
  FENLIO_FIELD(num_iid);
  FENLIO_FIELD(food_security);
  FENLIO_FIELD(features);
  FENLIO_FIELD(item_size);
  FENLIO_FIELD(item_weight);
#undef FENLIO_FIELD
}

// Leaves every other setting at its default, so a difference between two results comes from the
// layout alone.
MappingSettings layout(int l) {
  MappingSettings s;
  s.layout = l;
  return s;
}

// Maps a body as thread 1, item 1 of 1. The id is passed in as kItemId and not taken from the
// body, which is why num_iid is filled even when the answer is unreadable.
ItemRecord mapBody(const std::string& body, const MappingSettings& settings, RunLog* logOut = nullptr) {
  ResponseDocument doc;
  doc.load(body);
  RunLog log;
  ItemRecord r = mapItem(doc, kItemId, settings, log, 1, 1, 1);
  if (logOut != nullptr) {
    for (const auto& line : log.lines()) logOut->append(line);
  }
  return r;
}

// An answer with the given children of item.
std::string answer(const std::string& itemChildren) {
  // Declares utf-8 because an answer without a declaration is read as GBK, which would garble the
  // Chinese literals in these tests.
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><item_get_response><item>" + itemChildren +
         "</item></item_get_response>";
}

// What an answer without food security data maps to: each name still appears, in this fixed order,
// with nothing after its colon.
const char* const kEmptyFoodSecurity =
    "contact:;design_code:;factory:;factory_site:;food_additive:;mix:;period:;plan_storage:;prd_license_no:;"
    "product_date_end:;product_date_start:;stock_date_end:;stock_date_start:;supplier:;";

TEST(ItemMapping, GbkAnswerUnderBothLayouts) {
  const std::string body = fixture("item_gbk.xml");
  ASSERT_FALSE(body.empty());
  ItemRecord expected = testing::gbkItemLayout4();
  expectSameRecord(mapBody(body, layout(4)), expected, "layout 4");
  // The payer's code is the one value that differs between the layouts for this answer: "2" under
  // layout 4, "1" under layout 5.
  expected.freight_payer = "1";
  expectSameRecord(mapBody(body, layout(5)), expected, "layout 5");
}

TEST(ItemMapping, Utf8AnswerWithoutCombinations) {
  const std::string body = fixture("item_utf8.xml");
  ASSERT_FALSE(body.empty());
  MappingSettings s = layout(5);
  s.priceAdjust = true;
  s.percentage = "110";
  s.unifiedStock = true;
  s.stock = "50";
  ItemRecord e;
  e.title = "Tom's   夏季 T恤";
  e.cid = "162104";
  e.price = "38.5";
  e.num = "7";  // the unified stock leaves it alone
  e.freight_payer = "2";
  e.has_warranty = "0";  // only "true" in small letters counts
  e.desc = "<b>粗体</b>， \"\"引号\"\"";
  e.props = ";x";
  e.approve_status = "instock";
  e.skus = ";";
  e.property_alias = ";";
  e.num_iid = kItemId;
  e.food_security = kEmptyFoodSecurity;
  expectSameRecord(mapBody(body, s), e, "layout 5");
  // Price and stock settings stay as they were, so the second comparison isolates the layout: the
  // payer code turns from "2" to "1" and the adjusted price stays 38.5.
  s.layout = 4;
  e.freight_payer = "1";
  expectSameRecord(mapBody(body, s), e, "layout 4");
}

TEST(ItemMapping, ErrorAnswerGivesEmptyTitleAndStillLogs) {
  const std::string body = fixture("error.xml");
  ResponseDocument doc;
  doc.load(body);
  // Also proves that the fixture was read, since an empty document would give an empty text here.
  // "@1" reaches the root without naming it.
  EXPECT_EQ(doc.text("@1/msg"), "Invalid session");
  for (int l : {4, 5}) {
    RunLog log;
    // The last three numbers are the thread, the item's position and the total, which appear below
    // as "线程：3" and "7/12".
    const ItemRecord r = mapItem(doc, kItemId, layout(l), log, 3, 7, 12);
    ItemRecord e;
    e.freight_payer = "0";
    e.has_warranty = "0";
    e.props = ";";
    e.approve_status = "100";
    e.skus = ";";
    e.property_alias = ";";
    e.num_iid = kItemId;
    e.food_security = kEmptyFoodSecurity;
    expectSameRecord(r, e, "layout " + std::to_string(l));
    const auto lines = log.lines();
    // Two lines for the basic information and two for the description. The success lines are
    // written for an error answer too, so they do not show that an item was found. The assertion
    // also guards the indexing in the loop below.
    ASSERT_EQ(lines.size(), 4u);
    const char* messages[] = {
        "线程：3  开始获取 第：7/12 个宝贝   基本信息！\r\n",
        "线程：3  获取成功 第：7/12 个宝贝   基本信息！\r\n",
        "线程：3  开始获取 第：7/12  个宝贝   描述信息！\r\n",
        "线程：3  成功获取 第：7/12  个宝贝   描述信息！\r\n",
    };
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_TRUE(text::endsWith(lines[i], messages[i])) << lines[i];
      // The log time text stands in front of the message.
      EXPECT_GT(lines[i].size(), std::string(messages[i]).size());
    }
  }
  // Nothing readable at all maps the same way.
  ItemRecord fromGarbage = mapBody("<html><body>502 Bad Gateway", layout(5));
  EXPECT_EQ(fromGarbage.title, "");
  EXPECT_EQ(fromGarbage.skus, ";");
}

TEST(ItemMapping, TitleCleanup) {
  // Each of * | < > ? becomes one blank, and so does "&amp;", while a bare "amp;" is removed
  // without leaving one. "a&amp;amp;b" therefore turns into "a amp;b" and then "a b". "&apos;" is
  // the one reference that is decoded to its character.
  const std::pair<const char*, const char*> cases[] = {
      {"a&amp;b", "a b"},
      {"a*b|c<d>e?f", "a b c d e f"},
      {"Tom&apos;s", "Tom's"},
      {"a&amp;amp;b", "a b"},  // "&amp;" then "amp;" gives one blank
      {"amp;x", "x"},
      {"&lt;b&gt; &quot;x&quot;", "&lt;b&gt; &quot;x&quot;"},  // no other reference is decoded
      {"  padded  ", "  padded  "},                            // not trimmed
      {"连衣裙？", "连衣裙？"},                                // the full-width mark stays
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(cleanTitle(in), out) << in;
}

TEST(ItemMapping, DescriptionCleanup) {
  const std::pair<const char*, const char*> cases[] = {
      {"a,b,c", "a，b，c"},
      {"a&quot;b", "a\"\"b"},
      {"say \"hi\"", "say \"\"hi\"\""},    // raw marks are doubled
      {"&quot;\"&quot;", "\"\"\"\"\"\""},  // and not doubled twice
      {"&lt;p&gt;x&lt;/p&gt;", "<p>x</p>"},
      {"a&amp;nbsp;b", "a b"},
      {"&amp;ldquo;q&amp;rdquo;&amp;hellip;&amp;mdash;", "“q”…—"},
      {"one\r\ntwo\nthree", "onetwothree"},
      {"keep\rCR", "keep\rCR"},
      {"\n\r\n\r", "\r"},
      {"&amp;copy; &amp; &nbsp;", "&amp;copy; &amp; &nbsp;"},
      {"a|*|b", "a|*|b"},
      // Commas beside the other steps' marks: the order of the steps shows nowhere.
      {"&quot;,&quot;\",&lt;,&gt;,\r\n,", "\"\"，\"\"\"\"，<，>，，"},
      {",&amp;nbsp;,", "， ，"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(cleanDescription(in), out) << in;
}

TEST(ItemMapping, PriceAdjustment) {
  struct Case {
    const char* price;
    const char* percentage;
    const char* result;
  };
  // The result is price times percentage over 100, without trailing zeros: 35.00 at 110 gives
  // 38.5. A leading number is enough, so "12abc" counts as 12. Text without a number, an empty
  // value and the overflowing 1e400 count as 0, on the price side as well as the percentage side
  // where tested. "-0" keeps its sign.
  const Case cases[] = {
      {"35.00", "110", "38.5"}, {"35.00", "100", "35"}, {"19.9", "120", "23.88"}, {"", "110", "0"},
      {"abc", "110", "0"},      {"12abc", "100", "12"}, {"35", "abc", "0"},       {"35", "", "0"},
      {"1e400", "100", "0"},    {"-0", "100", "-0"},    {"1e2", "50", "50"},      {"0.1", "300", "0.3"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(adjustPrice(c.price, c.percentage), c.result) << c.price << " at " << c.percentage;
}

TEST(ItemMapping, CombinationsWithPriceAndStock) {
  // The item has a price of its own beside those of its two combinations, so each case shows the
  // effect of the settings on both.
  const std::string skus =
      "<price>35.00</price><skus>"
      "<sku><price>10</price><quantity>3</quantity><outer_id>A</outer_id><properties>1:1;2:2</properties></sku>"
      "<sku><price>20.5</price><quantity>4</quantity><outer_id></outer_id><properties>1:2</properties></sku>"
      "</skus>";
  struct Case {
    const char* what;
    bool adjust;
    const char* percentage;
    bool unified;
    const char* stock;
    const char* skus;
    const char* price;
  };
  // Without adjustment a price keeps its text, as in "35.00"; with it the number is written anew,
  // so 35.00 at 120 becomes "42". Each price is adjusted a single time: 10 becomes 12, where a
  // second pass would give 14.4. The unified stock replaces each quantity without being parsed,
  // which is why "many" comes through.
  const Case cases[] = {
      {"as read", false, "120", false, "100", "10:3:A:1:1;2:2;20.5:4::1:2;;", "35.00"},
      {"adjusted once", true, "120", false, "100", "12:3:A:1:1;2:2;24.6:4::1:2;;", "42"},
      {"unified stock", false, "120", true, "100", "10:100:A:1:1;2:2;20.5:100::1:2;;", "35.00"},
      {"stock copied as typed", false, "120", true, "many", "10:many:A:1:1;2:2;20.5:many::1:2;;", "35.00"},
      {"both", true, "50", true, "1", "5:1:A:1:1;2:2;10.25:1::1:2;;", "17.5"},
  };
  for (const auto& c : cases) {
    MappingSettings s;
    s.priceAdjust = c.adjust;
    s.percentage = c.percentage;
    s.unifiedStock = c.unified;
    s.stock = c.stock;
    const ItemRecord r = mapBody(answer(skus), s);
    EXPECT_EQ(r.skus, c.skus) << c.what;
    EXPECT_EQ(r.price, c.price) << c.what;
  }
  MappingSettings adjust;
  adjust.priceAdjust = true;
  adjust.percentage = "110";
  // Without combinations the item's price is still adjusted, and the combination text is reduced
  // to its closing ";".
  const ItemRecord none = mapBody(answer("<price>35.00</price>"), adjust);
  EXPECT_EQ(none.skus, ";");
  EXPECT_EQ(none.price, "38.5");
}

TEST(ItemMapping, CombinationEntriesLoseLeadingBlanks) {
  // Each entry is trimmed as it is put in front, which takes the blanks
  // (ASCII and full-width) before its price; blanks inside stay.
  const ItemRecord r = mapBody(answer("<skus>"
                                      "<sku><price> 1</price><quantity>2 </quantity></sku>"
                                      "<sku><price>\xE3\x80\x80 3</price><quantity>4</quantity></sku>"
                                      "<sku><price>5</price><properties>p </properties></sku>"
                                      "</skus>"),
                               MappingSettings{});
  // Only the start of an entry is trimmed: " 1" becomes "1", but the blank after quantity 2 and
  // the one after "p" remain. Missing parts keep their colons, so the third entry, with a price
  // and properties alone, reads "5:::p ;".
  EXPECT_EQ(r.skus, "1:2 ::;3:4::;5:::p ;;");
}

TEST(ItemMapping, ThousandsOfCombinations) {
  std::string skus = "<skus>";
  constexpr int kCount = 20000;
  for (int i = 1; i <= kCount; ++i) {
    skus += "<sku><price>" + std::to_string(i) + ".00</price><quantity>1</quantity><outer_id>o" + std::to_string(i) +
            "</outer_id><properties>1627207:" + std::to_string(i) + "</properties></sku>";
  }
  skus += "</skus>";
  MappingSettings s;
  s.priceAdjust = true;
  s.percentage = "200";
  const ItemRecord r = mapBody(answer(skus), s);
  const auto entries = text::splitAll(r.skus, ";");
  // One property pair per entry: every entry is one piece, and the closing
  // ";" leaves one empty piece at the end.
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kCount) + 1);
  // Entries keep the order of the answer. At 200 percent 1.00 becomes 2 and 20000.00 becomes
  // 40000, so the first and last entries prove both the order and the adjustment.
  EXPECT_EQ(entries.front(), "2:1:o1:1627207:1");
  EXPECT_EQ(entries[kCount - 1], "40000:1:o20000:1627207:20000");
  EXPECT_EQ(entries.back(), "");
}

TEST(ItemMapping, CodedFields) {
  // The pointer to member lets one table check different fields; each case maps an answer whose
  // item holds at most the one node.
  struct Case {
    const char* node;
    const char* value;  // nullptr: node absent
    int layout;
    std::string ItemRecord::*field;
    const char* result;
  };
  // The payer codes swap with the layout: seller is "2" under 4 and "1" under 5, buyer the
  // reverse. Absent or empty gives "0", and an unknown word passes through, as "Seller" does
  // because case counts. The props cases add a ";" even where one already ends the text, so
  // "1:2;3:4;" ends in ";;", while ";" and ";x" come out unchanged.
  const Case cases[] = {
      {"freight_payer", "seller", 4, &ItemRecord::freight_payer, "2"},
      {"freight_payer", "seller", 5, &ItemRecord::freight_payer, "1"},
      {"freight_payer", "buyer", 4, &ItemRecord::freight_payer, "1"},
      {"freight_payer", "buyer", 5, &ItemRecord::freight_payer, "2"},
      {"freight_payer", nullptr, 4, &ItemRecord::freight_payer, "0"},
      {"freight_payer", "", 5, &ItemRecord::freight_payer, "0"},
      {"freight_payer", "Seller", 4, &ItemRecord::freight_payer, "Seller"},
      {"props", "", 5, &ItemRecord::props, ";"},
      {"props", ";x", 5, &ItemRecord::props, ";x"},
      {"props", ";", 5, &ItemRecord::props, ";"},
      {"props", "1:2;3:4", 5, &ItemRecord::props, "1:2;3:4;"},
      {"props", "1:2;3:4;", 5, &ItemRecord::props, "1:2;3:4;;"},
      {"props", ";1:2;", 5, &ItemRecord::props, ";1:2;;"},
      {"approve_status", "onsale", 5, &ItemRecord::approve_status, "200"},
      {"approve_status", nullptr, 5, &ItemRecord::approve_status, "100"},
      {"approve_status", "instock", 5, &ItemRecord::approve_status, "instock"},
      {"has_warranty", "true", 5, &ItemRecord::has_warranty, "1"},
      {"has_warranty", "TRUE", 5, &ItemRecord::has_warranty, "0"},
      {"has_warranty", "false", 5, &ItemRecord::has_warranty, "0"},
      {"property_alias", "1:2:红", 4, &ItemRecord::property_alias, "1:2:红;"},
      {"property_alias", nullptr, 4, &ItemRecord::property_alias, ";"},
      {"num", "5", 5, &ItemRecord::num, "5"},
  };
  for (const auto& c : cases) {
    // A null value leaves the node out altogether, which is a different case from the empty
    // element that "" produces.
    const std::string node = c.value == nullptr ? "" : "<" + std::string(c.node) + ">" + c.value + "</" + c.node + ">";
    const ItemRecord r = mapBody(answer(node), layout(c.layout));
    EXPECT_EQ(r.*c.field, c.result) << c.node << "=" << (c.value ? c.value : "(absent)") << " layout " << c.layout;
  }
}

TEST(ItemMapping, FoodSecurityCommasBecomeFullWidth) {
  // The answer lists supplier first, yet the result has it last: the output order is fixed. Layout
  // 5 writes this field without quotation marks, as kGbkItemRow5 shows, so a plain comma would
  // split it into two columns.
  const ItemRecord r =
      mapBody(answer("<food_security><supplier>a,b</supplier><contact>c</contact><mix>1,2,3</mix></food_security>"),
              MappingSettings{});
  EXPECT_EQ(r.food_security,
            "contact:c;design_code:;factory:;factory_site:;food_additive:;mix:1，2，3;period:;plan_storage:;"
            "prd_license_no:;product_date_end:;product_date_start:;stock_date_end:;stock_date_start:;supplier:a，b;");
}

TEST(ItemMapping, ReplacementPairs) {
  const std::string body = answer("<title>QQ 12345 连衣裙</title><desc>加QQ 12345,&quot;QQ&quot;</desc>");
  MappingSettings s;
  EXPECT_EQ(mapBody(body, s).title, "QQ 12345 连衣裙");  // default pairs change nothing
  s.replacements[0] = {"QQ 12345", "微信"};
  // A pair with an empty search text is skipped, so "never" must not show up in the title or the
  // description.
  s.replacements[1] = {"", "never"};
  s.replacements[2] = {"qq", "lower"};  // case counts
  ItemRecord r = mapBody(body, s);
  EXPECT_EQ(r.title, "微信 连衣裙");
  // The second QQ stays because the pair looks for the whole "QQ 12345", and the pair for "qq"
  // does not match capitals.
  EXPECT_EQ(r.desc, "加微信，\"\"QQ\"\"");

  // Pairs run after the cleanups, in page order, over every occurrence.
  s = MappingSettings{};
  // The title is first cleaned to "a b &lt;c". The first pair makes it "a_b_&lt;c", and only then
  // can the second find "_&lt;" and give "a_b<c". In the description the blank decoded from
  // "&amp;nbsp;" is replaced along with the typed one.
  s.replacements[0] = {" ", "_"};
  s.replacements[1] = {"_&lt;", "<"};
  r = mapBody(answer("<title>a&amp;b &lt;c</title><desc>x&amp;nbsp;y y</desc>"), s);
  EXPECT_EQ(r.title, "a_b<c");
  EXPECT_EQ(r.desc, "x_y_y");
}

TEST(ItemMapping, ReplacementsKeepTheDescriptionQuotable) {
  // A pair that takes out or brings in quotation marks must leave a
  // description that still reads back as one field.
  const std::string body = answer("<title>t</title><desc>say &quot;hi&quot; \"there\"</desc>");
  struct Case {
    const char* search;
    const char* replacement;
    const char* value;  // the description as a CSV reader gives it back
  };
  // Pairs see single quotation marks, not doubled ones: replacing hi with one mark reads back as
  // three marks in a row. The last case brings in a comma, marks and a line break; the comma stays
  // ASCII because the cleanup has already run, and the row's quoting has to hold all of it.
  const Case cases[] = {
      {"\"", "'", "say 'hi' 'there'"},
      {"hi", "\"", "say \"\"\" \"there\""},
      {"\"hi\"", "x", "say x \"there\""},
      {"say", "a,\"b\"\nc", "a,\"b\"\nc \"hi\" \"there\""},
  };
  for (const auto& c : cases) {
    MappingSettings s;
    s.replacements[0] = {c.search, c.replacement};
    const ItemRecord r = mapBody(body, s);
    std::vector<testing::CsvRecord> rows;
    ASSERT_TRUE(testing::readCsv(DataPackage::buildRow(r, 5, ""), rows)) << c.search;
    ASSERT_EQ(rows.size(), 1u) << c.search;
    // A stray quotation mark would shift or merge columns, so the count of 48 is checked before
    // column 20, counted from zero, is read as the description.
    ASSERT_EQ(rows[0].size(), 48u) << c.search;
    EXPECT_EQ(rows[0][20], c.value) << c.search;
  }
}

TEST(ItemMapping, SettingsFromThePage) {
  SettingsPage page;
  page.priceAdjust = true;
  // The page's price box holds a percentage, not an amount; it arrives in the settings as
  // percentage.
  page.price = "120";
  page.unifiedStock = true;
  page.stock = "8";
  page.search[1] = "A";
  page.replace[1] = "B";
  const MappingSettings s = mappingSettings(page, 4);
  EXPECT_TRUE(s.priceAdjust);
  EXPECT_EQ(s.percentage, "120");
  EXPECT_TRUE(s.unifiedStock);
  EXPECT_EQ(s.stock, "8");
  EXPECT_EQ(s.layout, 4);
  EXPECT_EQ(s.replacements[1].first, "A");
  EXPECT_EQ(s.replacements[1].second, "B");
  EXPECT_EQ(s.replacements[0].first, "");
  EXPECT_EQ(mappingSettings(page, 5).layout, 5);
  // A layout of 0 falls back to 5, so the mapping gets a usable layout even before the options are
  // read.
  EXPECT_EQ(mappingSettings(page, 0).layout, 5);  // not loaded yet
}

TEST(ItemMapping, BadInputFinishes) {
  // The point is that each body maps to a record at all. Bodies that do not parse load as an empty
  // document and so give the same kind of result as an answer without an item.
  const std::string bodies[] = {
      "",
      answer(""),
      answer("<price>1e400</price><skus><sku><price>abc</price></sku><sku/></skus>"),
      answer("<title>\xF0\x9F\x98\x80 emoji</title><desc>\xFF\xFE broken</desc>"),
      "<item_get_response><item><title>a</title>",  // cut off
      std::string(100000, '<'),
      answer("<skus>" + std::string(5000, ' ') + "</skus>"),
  };
  MappingSettings s;
  s.priceAdjust = true;
  // Parses as a finite number, but multiplying an ordinary price by it can leave the range of a
  // double.
  s.percentage = "1e308";
  s.unifiedStock = true;
  for (const auto& body : bodies) {
    const ItemRecord r = mapBody(body, s);
    EXPECT_EQ(r.num_iid, kItemId);
    EXPECT_TRUE(text::endsWith(r.skus, ";"));
  }
  EXPECT_EQ(mapBody(bodies[2], s).price, "0");
  // "abc" and a missing price both count as 0, and even an empty sku element yields an entry. The
  // 100 is the default stock, as this test sets none.
  EXPECT_EQ(mapBody(bodies[2], s).skus, "0:100::;0:100::;;");
  EXPECT_EQ(mapBody(bodies[3], s).title, "\xF0\x9F\x98\x80 emoji");
  // Each of the two invalid bytes becomes its own U+FFFD, while the valid four-byte emoji in the
  // title is kept.
  EXPECT_EQ(mapBody(bodies[3], s).desc, "\xEF\xBF\xBD\xEF\xBF\xBD broken");
}

}  // namespace
}  // namespace fenlio::engine
