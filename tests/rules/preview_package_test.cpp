// The rules tab's preview against the package: for the page as typed, the
// price the preview shows is the one the package row holds after the page
// is saved and a run reads it back, for the item and its combination.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/runlog.h"
#include "base/settings.h"
#include "engine/csv_reader.h"
#include "engine/data_package.h"
#include "engine/item_mapping.h"
#include "engine/response_document.h"
#include "rules/preview.h"
#include "support/tempdir.h"

namespace fenlio::rules {
namespace {

// An answer whose item and only combination both list `price`.
std::string answerListing(const std::string& price) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><item_get_response><item><title>开衫</title><price>" + price +
         "</price><num>5</num><skus><sku><price>" + price +
         "</price><quantity>5</quantity><outer_id>A</outer_id><properties>1:2</properties></sku></skus>"
         "<desc>描述文字足够长</desc></item></item_get_response>";
}

TEST(PreviewAndPackage, ThePreviewShowsThePriceThePackageHolds) {
  struct Case {
    const char* what;
    std::function<void(SettingsPage&)> set;
    std::string listed;
    std::string shown;  // what both hold
  };
  const auto rule = [](std::string tiers, std::string ending = "", std::string decimals = "",
                       std::string minimum = "") {
    return [=](SettingsPage& p) {
      p.rules.priceRuleOn = true;
      p.rules.tiers = tiers;
      p.rules.ending = ending;
      p.rules.decimals = decimals;
      p.rules.minimum = minimum;
    };
  };
  const Case cases[] = {
      {"no setting: as listed", [](SettingsPage&) {}, "128.00", "128.00"},
      {"the percentage: the number text",
       [](SettingsPage& p) {
         p.priceAdjust = true;
         p.price = "110";
       },
       "35.00", "38.5"},
      {"the percentage never takes the places",
       [](SettingsPage& p) {
         p.priceAdjust = true;
         p.price = "110";
         p.priceNum = "2";
       },
       "35.00", "38.5"},
      // An empty 保留小数位 writes the number as computed, whatever the
      // places beside the percentage say: 75, not 75.00.
      {"a tier, decimals empty", rule("0-50:*2+5"), "35.00", "75"},
      {"decimals empty, the first tab's places set",
       [&](SettingsPage& p) {
         rule("0-50:*2+5")(p);
         p.priceNum = "2";
       },
       "35.00", "75"},
      {"outside every tier: as listed", rule("0-50:*2+5"), "128.00", "128.00"},
      {"two decimals", rule("0-50:*2+5", "", "2"), "35.00", "75.00"},
      {"no decimals, half up", rule("0-50:*1.1", "", "0"), "35.00", "39"},
      {"decimals on the decimal text", rule("0-:*1", "", "2"), "1.005", "1.01"},
      {"an ending", rule("0-50:*2+5", "99"), "35.00", "75.99"},
      {"a minimum, in the decimals", rule("0-50:*1", "", "2", "9.9"), "3.00", "9.90"},
      {"no tiers: only the shape", rule("", "", "2"), "9.9", "9.90"},
      {"a listed price that is no number: kept", rule("0-:*2"), "面议", "面议"},
      {"a listed price at the ceiling: kept", rule("0-:*2"), "100000000", "100000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    Settings typed;
    typed.load(dir.file("options.ini"));
    SettingsPage page = typed.page();
    page.failureIndex = 0;
    c.set(page);
    typed.setPage(page);
    const ParsedRules parsed = parseRules(page.rules);
    ASSERT_TRUE(parsed.ok());
    const std::vector<PreviewRow> preview = previewRows({{"开衫", c.listed, "http://a", "7", 0}}, page, parsed.rules);
    ASSERT_EQ(preview.size(), 1U);
    EXPECT_EQ(preview[0].newPrice, c.shown);

    // The run maps with what the file holds, not with the page.
    ASSERT_EQ(typed.save(dir.file("options.ini")), SaveOutcome::Saved);
    Settings saved;
    ASSERT_TRUE(saved.load(dir.file("options.ini")));
    engine::ResponseDocument doc;
    doc.load(answerListing(c.listed));
    RunLog log;
    const engine::ItemRecord record = engine::mapItem(doc, "7", engine::mappingSettings(saved.page(), 5), log, 1, 1, 1);
    std::vector<testing::CsvRecord> rows;
    ASSERT_TRUE(testing::readCsv(engine::DataPackage::buildRow(record, 5, ""), rows));
    ASSERT_EQ(rows.size(), 1U);
    ASSERT_GT(rows[0].size(), 30U);
    EXPECT_EQ(rows[0][7], preview[0].newPrice);                                                   // 宝贝价格
    EXPECT_EQ(rows[0][30].substr(0, preview[0].newPrice.size() + 1), preview[0].newPrice + ":");  // 销售属性组合
  }
}

}  // namespace
}  // namespace fenlio::rules
