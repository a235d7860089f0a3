// The price and word rules in whole runs against the simulator: banned items
// stay in the list and are counted, and the preview shows what the run writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "base/text.h"
#include "engine/csv_reader.h"
#include "rules/preview.h"
#include "run/batch_run.h"
#include "sim/catalogue.h"
#include "store/store.h"
#include "support/simfixture.h"
#include "watch/copy_status.h"
#include "watch/package_record.h"

namespace fenlio::rules {
namespace {

using namespace std::chrono_literals;

class RulesRunTest : public testing::SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    settings.load(temp().file("options.ini"));
  }

  engine::RunSummary run(const engine::StartOptions& options = {},
                         engine::BatchRunner::PackageWrittenHandler written = {}) {
    web::CredentialList credentials;
    const sim::SimCredential c = sim::simCredential(0);
    credentials.push_back({c.appKey, c.appSecret});
    engine::BatchRunner runner(list, log, settings, deployment(), credentials);
    runner.setFetchTimeout(10);
    runner.setLayout(5);
    if (written) runner.setPackageWrittenHandler(std::move(written));
    const engine::StartResult started = runner.start(packagePath(), options);
    EXPECT_EQ(started.kind, engine::StartResult::Kind::Started) << started.message;
    EXPECT_TRUE(runner.waitIdle(60s));
    EXPECT_TRUE(runner.waitWorkers(60s));
    return runner.lastSummary().value_or(engine::RunSummary{});
  }

  // The same path for each run in a test, so a journal left by one run is found by a later look at
  // that package.
  std::string packagePath() { return temp().path() + "/rules.csv"; }

  // The package's rows by item id, each as column name -> value.
  std::map<std::string, std::map<std::string, std::string>> packageRows() {
    std::vector<testing::CsvRecord> records;
    EXPECT_TRUE(testing::readCsv(text::gbkToUtf8(testing::readFile(packagePath())), records));
    std::map<std::string, std::map<std::string, std::string>> rows;
    // The first three records are the header, with the column names in the second. Returning early
    // keeps records[1] within bounds when the package is cut short.
    if (records.size() < 3) return rows;
    const testing::CsvRecord& names = records[1];
    for (std::size_t r = 3; r < records.size(); ++r) {
      std::map<std::string, std::string> row;
      // Stops at the shorter of the two, so a short record lacks its last columns instead of
      // reading past the end.
      for (std::size_t c = 0; c < names.size() && c < records[r].size(); ++c) row[names[c]] = records[r][c];
      // A record without num_id is filed under the empty key, and a repeated id keeps the later
      // record.
      rows[row["num_id"]] = row;
    }
    return rows;
  }

  bool logHas(const std::string& part) const {
    const auto lines = log.lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }

  ItemList list;
  RunLog log;
  Settings settings;
};

TEST_F(RulesRunTest, ABannedItemIsNotCopiedStaysInTheListAndIsCounted) {
  SettingsPage page = settings.page();
  // The word is not in the list's name for the item, 皮带, but in the title the gateway answers
  // with. The item must therefore be fetched before it can be refused.
  page.rules.banned = {"头层牛皮"};
  settings.setPage(page);
  list.appendRow("开衫", "35.00", "http://item.example/1000001", "1000001");
  list.appendRow("皮带", "128.00", "http://item.example/1000002", "1000002");

  const engine::RunSummary s = run();
  EXPECT_TRUE(s.packageWritten) << s.error;
  EXPECT_EQ(s.copied, 1);
  EXPECT_EQ(s.banned, 1);
  // The summary counts a banned item among the failed ones too, while the log line checked below
  // shows 失败：0 and 屏蔽：1, keeping the two apart.
  EXPECT_EQ(s.failed, 1);
  ASSERT_EQ(list.rows().size(), 1U);
  EXPECT_EQ(list.rows()[0].id, "1000002");
  EXPECT_EQ(packageRows().count("1000002"), 0U);
  EXPECT_EQ(packageRows().count("1000001"), 1U);
  EXPECT_TRUE(logHas("含有屏蔽词「头层牛皮」，未复制：正品 头层牛皮男士商务皮带 自动扣腰带 送礼盒（ID 1000002）"));
  EXPECT_TRUE(logHas("成功： 1 失败：0 屏蔽：1 正在写文件..."));
}

TEST_F(RulesRunTest, TheRunWritesWhatThePreviewShowsForPricesSkusAndNames) {
  SettingsPage page = settings.page();
  page.priceAdjust = true;  // the tiers take its place
  // If the percentage still applied, 35.00 would become 105; the tiers give 75.99.
  page.price = "300";
  // The page's own replacement comes before the word rules. 春装新款 first turns into 秋装新款, which the
  // rule then finds and turns into 秋冬新款.
  page.search[0] = "春装";
  page.replace[0] = "秋装";
  page.rules.priceRuleOn = true;
  page.rules.tiers = "0-50:*2+5;50-:*1.1";
  page.rules.ending = "99";
  page.rules.replacements = {{"秋装新款", "秋冬新款"}};
  page.rules.deletions = {"韩版"};
  settings.setPage(page);
  // Names and prices as the listings showed them, which the answers repeat.
  list.appendRow("2014春装新款 韩版修身长袖针织开衫 女 薄款外套", "35.00", "http://item.example/1000001", "1000001");
  list.appendRow("纯手工 景德镇青花瓷茶具套装 功夫茶杯 6件套", "268.00", "http://item.example/1000005", "1000005");
  // Taken before the run, because copied rows leave the list and there would be nothing left to
  // preview.
  const std::vector<PreviewRow> preview = previewRows(list.rows(), page, parseRules(page.rules).rules);

  const engine::RunSummary s = run();
  ASSERT_TRUE(s.packageWritten) << s.error;
  ASSERT_EQ(s.copied, 2);
  const auto rows = packageRows();
  for (const PreviewRow& p : preview) {
    SCOPED_TRACE(p.id);
    ASSERT_EQ(rows.count(p.id), 1U);
    EXPECT_EQ(rows.at(p.id).at("price"), p.newPrice);
    EXPECT_EQ(rows.at(p.id).at("title"), p.newName);
  }
  // Fixed values as well, so that preview and run cannot agree on the same wrong result.
  // 268.00*1.1 is 294.8, which the ending makes 294.99.
  EXPECT_EQ(preview[0].newPrice, "75.99");
  EXPECT_EQ(preview[0].newName, "2014秋冬新款 修身长袖针织开衫 女 薄款外套");
  EXPECT_EQ(preview[1].newPrice, "294.99");
  // Every combination's price goes through the same tiers.
  const std::string skus = rows.at("1000001").at("skuProps");
  EXPECT_EQ(skus.find("75.99:30:KS-001-R-S:"), 0U) << skus;
  EXPECT_NE(skus.find(";77.99:40:KS-001-B-S:"), std::string::npos) << skus;
  // No listed price may slip through into the combinations.
  EXPECT_EQ(skus.find("35.00"), std::string::npos) << skus;
}

// The record keeps the price the listing showed apart from the one the
// package's price setting wrote, so the next collect knows the item at its
// listing price.
struct PricedCase {
  const char* name;
  void (*set)(SettingsPage&);
  const char* written;
};

void PrintTo(const PricedCase& c, std::ostream* os) { *os << c.name; }

class APackageWritten : public RulesRunTest, public ::testing::WithParamInterface<PricedCase> {};

TEST_P(APackageWritten, IsRecordedAtTheListedPriceAndFoundCopiedAgain) {
  SettingsPage page = settings.page();
  GetParam().set(page);
  settings.setPage(page);
  list.appendRow("开衫", "35.00", "http://item.example/1000001", "1000001");
  store::Error error;
  auto record = store::Store::open(temp().file("fenlio.db"), &error);
  ASSERT_TRUE(record) << error.message;
  std::string recordProblem = "not recorded";
  const engine::RunSummary s =
      run({}, [&](const std::string& path, const std::vector<engine::PackagedRow>& rows) {
        recordProblem = watch::recordWrittenPackage(*record, path, rows, 100);
      });
  ASSERT_TRUE(s.packageWritten) << s.error;
  EXPECT_EQ(recordProblem, "");
  ASSERT_EQ(packageRows().at("1000001").at("price"), GetParam().written);

  const auto history = record->history(&error);
  ASSERT_TRUE(history) << error.message;
  ASSERT_EQ(history->size(), 1U);
  EXPECT_EQ((*history)[0].listedPrice, "35.00");
  EXPECT_EQ((*history)[0].writtenPrice, GetParam().written);

  // Found again at the same listing price: copied, and not copied again even
  // when price changes are.
  watch::CollectTally tally(record.get(), watch::Admit::NewAndChanged, {});
  EXPECT_FALSE(tally.consider(ItemRow{"开衫", "35.00", "http://item.example/1000001", "1000001", 0}));
  EXPECT_EQ(watch::statusText(tally.statuses().at("1000001")).rfind("已复制 ", 0), 0U)
      << watch::statusText(tally.statuses().at("1000001"));
}

void withAPriceRule(SettingsPage& p) {
  p.rules.priceRuleOn = true;
  p.rules.tiers = "0-50:*2+5";
  p.rules.ending = "99";
}

void withThePercentage(SettingsPage& p) {
  p.priceAdjust = true;
  p.price = "120";
}

INSTANTIATE_TEST_SUITE_P(Priced, APackageWritten,
                         ::testing::Values(PricedCase{"WithAPriceRule", withAPriceRule, "75.99"},
                                           PricedCase{"WithThePercentage", withThePercentage, "42"}),
                         [](const ::testing::TestParamInfo<PricedCase>& c) { return std::string(c.param.name); });

TEST_F(RulesRunTest, AJournalMadeWithOtherRulesIsNotContinued) {
  list.appendRow("开衫", "35.00", "http://item.example/1000001", "1000001");
  // A copy, since the run takes the row out of the list.
  const ItemRow row = list.rows().front();
  engine::StartOptions keep;
  // A finished run would otherwise remove its journal, and there would be nothing to compare.
  keep.removeJournalAtFinish = false;
  ASSERT_TRUE(run(keep).packageWritten);
  list.appendRow(row.name, row.price, row.address, row.id);  // as a list file that was not yet rewritten

  web::CredentialList credentials{{sim::simCredential(0).appKey, sim::simCredential(0).appSecret}};
  engine::BatchRunner runner(list, log, settings, deployment(), credentials);
  runner.setLayout(5);
  // The baseline: with list and settings unchanged the journal can be continued, so the refusals
  // below come from the changed rules.
  EXPECT_EQ(runner.journalState(packagePath()).kind, engine::JournalState::Kind::Usable);

  struct Case {
    const char* what;
    void (*change)(RuleSettings&);
    const char* key;
  } cases[] = {
      {"price rule on", [](RuleSettings& r) { r.priceRuleOn = true, r.tiers = "0-:*2"; }, "priceRules"},
      {"a banned word", [](RuleSettings& r) { r.banned = {"高仿"}; }, "wordRules"},
      {"a deleted word", [](RuleSettings& r) { r.deletions = {"包邮"}; }, "wordRules"},
  };
  // Each case starts from this page. Changes that piled up would give more than one difference.
  const SettingsPage before = settings.page();
  for (const Case& c : cases) {
    SettingsPage page = before;
    c.change(page.rules);
    settings.setPage(page);
    const engine::JournalState state = runner.journalState(packagePath());
    EXPECT_EQ(state.kind, engine::JournalState::Kind::Unusable) << c.what;
    EXPECT_EQ(state.problem, engine::JournalProblem::OtherSettings) << c.what;
    ASSERT_EQ(state.differences.size(), 1U) << c.what;
    // Banned and deleted words are reported under one key, as the word rules are compared as a
    // whole.
    EXPECT_EQ(state.differences[0].key, c.key) << c.what;
  }
  // Rules that are there but off change nothing in the rows: still usable.
  SettingsPage off = before;
  // The rule stays switched off, so neither the tiers nor the ending has any effect on the rows
  // written.
  off.rules.tiers = "0-:*2";
  off.rules.ending = "99";
  settings.setPage(off);
  EXPECT_EQ(runner.journalState(packagePath()).kind, engine::JournalState::Kind::Usable);
}

TEST_F(RulesRunTest, RulesThatDoNotHoldRefuseTheStart) {
  SettingsPage page = settings.page();
  page.rules.priceRuleOn = true;
  // The second tier starts at 40, inside the first, which reaches up to 50.
  page.rules.tiers = "0-50:*2;40-:*1";
  settings.setPage(page);
  list.appendRow("开衫", "35.00", "http://item.example/1000001", "1000001");
  web::CredentialList credentials{{sim::simCredential(0).appKey, sim::simCredential(0).appSecret}};
  engine::BatchRunner runner(list, log, settings, deployment(), credentials);
  const engine::StartResult started = runner.start(packagePath());
  EXPECT_EQ(started.kind, engine::StartResult::Kind::Refused);
  EXPECT_EQ(started.reason, engine::StartResult::Reason::Settings);
  EXPECT_NE(started.message.find("重叠"), std::string::npos) << started.message;
}

}  // namespace
}  // namespace fenlio::rules
