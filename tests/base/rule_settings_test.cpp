/*
 * Checks that the price and word rules live in the same options file as the copy settings without
 * disturbing them. Rules travel inside a `SettingsPage` through `setPage`, `save` and `load`, and
 * `readRuleSettings` is also called directly on an INI document. Word lists are stored as keys
 * numbered from 1, with "to" plus the number for a replacement's new text.
 */
#include "base/rule_settings.h"

#include <gtest/gtest.h>

#include "base/settings.h"
#include "base/text.h"
#include "support/tempdir.h"

namespace fenlio {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

std::string gbk(const std::string& s) { return text::utf8ToGbk(s); }

// Has a value for each rule the file must carry, including a replacement by nothing ("QQ" to ""),
// which must survive as a pair and not vanish as an empty entry.
RuleSettings someRules() {
  RuleSettings r;
  r.priceRuleOn = true;
  r.tiers = "0-50:*2+5;50-:*1.1";
  r.ending = "99";
  r.decimals = "2";
  r.minimum = "9.9";
  r.replacements = {{"旧词", "新词"}, {"QQ", ""}};
  r.deletions = {"包邮"};
  r.banned = {"高仿", "A货"};
  return r;
}

TEST(RuleSettings, SaveAndLoadRoundTripBesideTheCopySettings) {
  TempDir dir;
  const std::string path = dir.file("options/options.ini");
  Settings s;
  SettingsPage p;
  // A failure policy has to be chosen, because `save` otherwise stops after the check boxes and no
  // rules are written.
  p.failureIndex = 0;
  p.search[0] = "a";
  p.replace[0] = "b";
  p.rules = someRules();
  s.setPage(p);
  ASSERT_EQ(s.save(path), SaveOutcome::Saved);
  const std::string bytes = readFile(path);
  for (const char* line :
       {"[PRICE_RULE]\r\non=真\r\ntiers=0-50:*2+5;50-:*1.1\r\n", "[WORD_REPLACE]\r\n1=旧词\r\nto1=新词\r\n",
        "2=QQ\r\nto2=\r\n", "[WORD_DELETE]\r\n1=包邮\r\n", "[WORD_BANNED]\r\n1=高仿\r\n2=A货\r\n"}) {
    EXPECT_NE(bytes.find(gbk(line)), std::string::npos) << line;
  }
  // The copy settings' own pairs keep their section and keys.
  EXPECT_NE(bytes.find("[REPLACE]\r\n1=a\r\n"), std::string::npos);
  Settings back;
  back.load(path);
  EXPECT_EQ(back.page().rules, someRules());
}

TEST(RuleSettings, AShorterListDoesNotBringBackTheOldTail) {
  TempDir dir;
  const std::string path = dir.file("o.ini");
  Settings s;
  SettingsPage p;
  p.failureIndex = 0;
  p.rules = someRules();
  s.setPage(p);
  ASSERT_EQ(s.save(path), SaveOutcome::Saved);
  p.rules.replacements.resize(1);
  p.rules.banned.clear();
  s.setPage(p);
  ASSERT_EQ(s.save(path), SaveOutcome::Saved);
  IniFile ini;
  ini.load(path);
  // Saving keeps keys it does not know, so leftover numbers have to be removed on purpose. `value`
  // is used because "to2" was already empty and `read` would give "" either way.
  EXPECT_FALSE(ini.value("WORD_REPLACE", "2"));
  EXPECT_FALSE(ini.value("WORD_REPLACE", "to2"));
  EXPECT_FALSE(ini.value("WORD_BANNED", "1"));
  Settings back;
  back.load(path);
  EXPECT_EQ(back.page().rules.replacements.size(), 1U);
  EXPECT_TRUE(back.page().rules.banned.empty());
}

TEST(RuleSettings, AFileWithoutTheRulesLoadsWithThemOff) {
  TempDir dir;
  const std::string path = dir.file("o.ini");
  writeFile(path, gbk("[PR_INFO]\r\np_type=真\r\nprice=120\r\nprice_num=2\r\n[SAVE]\r\ntype=4\r\n"));
  Settings s;
  s.load(path);
  const RuleSettings r = s.page().rules;
  EXPECT_FALSE(r.priceRuleOn);
  EXPECT_EQ(r.tiers, "");
  EXPECT_EQ(r.decimals, "2");  // the places typed beside the percentage carry over
  EXPECT_TRUE(r.replacements.empty() && r.deletions.empty() && r.banned.empty());
  EXPECT_EQ(s.page().price, "120");
}

TEST(RuleSettings, ListsStopAtTheFirstGapSkipEmptyWordsAndAreReadOnlyPastTheLimit) {
  IniFile ini;
  // Number 2 is present but empty, so it is skipped and 3 is still read; number 4 is absent, so
  // reading ends and 5 is never reached.
  ini.loadBytes(gbk("[WORD_BANNED]\r\n1=甲\r\n2=\r\n3=乙\r\n5=丙\r\n[WORD_DELETE]\r\n"));
  for (int i = 1; i <= 3000; ++i) ini.write("WORD_DELETE", std::to_string(i), "词");
  const RuleSettings r = readRuleSettings(ini, "");
  EXPECT_EQ(r.banned, (std::vector<std::string>{"甲", "乙"}));
  EXPECT_EQ(r.deletions.size(), kListReadLimit);
}

}  // namespace
}  // namespace fenlio
