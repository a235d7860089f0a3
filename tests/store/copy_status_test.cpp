// The states of found rows, the new-only filter and the package row reader.
#include <gtest/gtest.h>

#include <ostream>

#include "base/text.h"
#include "support/tempdir.h"
#include "watch/copy_status.h"
#include "watch/package_record.h"
#include "watch/history_csv.h"

namespace fenlio::watch {

// A failed comparison names the state as the 状态 column shows it.
void PrintTo(CopyStatus status, std::ostream* os) {
  *os << (status == CopyStatus::Copied ? "已复制" : statusText({status, 0}));
}

namespace {

TEST(CopyStatus, TheListingPriceDecidesBetweenCopiedAndChanged) {
  struct Case {
    const char* now;
    const char* then;
    CopyStatus expected;
  } const cases[] = {
      {"35.00", "35.00", CopyStatus::Copied},
      {"35", "35.00", CopyStatus::Copied},  // the same number written otherwise
      {"36.00", "35.00", CopyStatus::PriceChanged},
      {"", "35.00", CopyStatus::Copied},  // an item page shows no price
      {"面议", "35.00", CopyStatus::PriceChanged},
      {"面议", "电议", CopyStatus::PriceChanged},  // two texts that are no numbers: as text
      {"面议", "面议", CopyStatus::Copied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.now) + " / " + c.then);
    EXPECT_EQ(statusOf(c.now, store::CopiedState{c.then, 1}).status, c.expected);
  }
  EXPECT_EQ(statusOf("35.00", std::nullopt).status, CopyStatus::New);
  EXPECT_EQ(statusText({CopyStatus::New, 0}), "新");
  EXPECT_EQ(statusText({CopyStatus::PriceChanged, 0}), "价格变动");
  EXPECT_EQ(statusText({CopyStatus::Copied, 1700000000}).rfind("已复制 2023-11-1", 0), 0u);
}

TEST(CopyStatus, NewOnlyAdmitsIdsNeverCopiedAndNotInTheListOnce) {
  fenlio::testing::TempDir dir;
  store::Error error;
  auto record = store::Store::open(dir.file("fenlio.db"), &error);
  ASSERT_TRUE(record);
  // Listing and written price differ on purpose: item 1 is found again at 9.00 and counts as
  // unchanged, so it is the listing price that gets compared, not the 9.90.
  ASSERT_TRUE(record->recordPackage("/p.csv", {{"1", "t", "9.00", "9.90", "a", "", "/p.csv", 5},
                                               {"2", "t", "9.00", "9.90", "a", "", "/p.csv", 5}},
                                    &error));
  struct Case {
    Admit admit;
    std::vector<std::string> admitted;
  } const cases[] = {
      {Admit::All, {"1", "2", "3", "4", "4", ""}},
      {Admit::NewOnly, {"4"}},
      {Admit::NewAndChanged, {"2", "4"}},
  };
  for (const Case& c : cases) {
    // A tally remembers the ids it has met, so each case needs a new one. The set holds the ids
    // already in the list.
    CollectTally tally(record.get(), c.admit, {"3"});
    std::vector<std::string> admitted;
    // 1 copied at its price, 2 at another price, 3 already in the list, 4
    // found twice, and a row without an id.
    for (const auto& [id, price] : std::vector<std::pair<std::string, std::string>>{
             {"1", "9.00"}, {"2", "8.00"}, {"3", "1"}, {"4", "1"}, {"4", "1"}, {"", "1"}}) {
      if (tally.consider(ItemRow{"n", price, "a", id, 0})) admitted.push_back(id);
    }
    EXPECT_EQ(admitted, c.admitted);
    // The counts do not depend on the filter. New are 3, both finds of 4 and the row without an
    // id, which makes four, though NewOnly admits just one of them.
    EXPECT_EQ(countsLine(tally.counts()), "新宝贝：4  已复制过：1  价格变动：1");
  }
}

TEST(CopyStatus, WithoutARecordEveryRowIsNew) {
  CollectTally tally(nullptr, Admit::NewOnly, {});
  // A null record is allowed and means that nothing was copied before.
  EXPECT_TRUE(tally.consider(ItemRow{"n", "1", "a", "9", 0}));
  EXPECT_EQ(tally.counts().fresh, 1);
}

TEST(PackageRecord, TitleAndPriceComeFromTheRowAsWritten) {
  // A quoted title holding a comma and a doubled quote, GBK bytes.
  const std::string row = text::utf8ToGbk("\"新款,\"\"热卖\"\"\",16,0,1,浙江,杭州,1,38.5,0,100,\"desc,x\"\r\n");
  // The price is the eighth field. Splitting at the comma within the quoted title would shift it
  // by one. The title comes back as UTF-8 with its doubled quotes made single.
  const WrittenFields f = writtenFields(row);
  EXPECT_EQ(f.title, "新款,\"热卖\"");
  EXPECT_EQ(f.price, "38.5");
  // Too few fields give an empty price, and a quote that never closes gives an empty title, not a
  // piece of the row.
  EXPECT_EQ(writtenFields("short,row\r\n").price, "");
  EXPECT_EQ(writtenFields("\"unclosed,1,2,3,4,5,6,7\r\n").title, "");
}

TEST(HistoryCsv, OpensInASpreadsheetAsItIsAndNeverAsAFormula) {
  // A cell that starts with = gets an apostrophe in front, so a spreadsheet shows it as text. Its
  // inner quotes are doubled, and the path is quoted for its comma. The three bytes at the start
  // mark the file as UTF-8.
  const std::string csv = historyCsv({{"1", "=HYPERLINK(\"x\")", "1", "2", "a", "", "/p, q.csv", 0}});
  EXPECT_EQ(csv.rfind("\xEF\xBB\xBFID,标题,", 0), 0u);
  EXPECT_NE(csv.find(",\"'=HYPERLINK(\"\"x\"\")\","), std::string::npos) << csv;
  EXPECT_NE(csv.find(",\"/p, q.csv\","), std::string::npos);
  EXPECT_EQ(csv.substr(csv.size() - 2), "\r\n");
}

TEST(HistoryCsv, EveryTitleThatStartsLikeAFormulaKeepsALeadingQuote) {
  struct Case {
    const char* title;
    const char* field;
  } const cases[] = {
      {"=1+1", "'=1+1"},
      {"-50%特价", "'-50%特价"},
      {"+8元包邮", "'+8元包邮"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"特价-50%", "特价-50%"},  // only the first character counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string csv = historyCsv({{"1", c.title, "1", "2", "a", "", "/p.csv", 0}});
    EXPECT_NE(csv.find("\r\n1," + std::string(c.field) + ",1,2,"), std::string::npos) << csv;
  }
}

}  // namespace
}  // namespace fenlio::watch
