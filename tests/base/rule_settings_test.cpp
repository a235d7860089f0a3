/*
 * Checks how the price and word rules travel between a SettingsPage and the GBK options file. The
 * saving tests set the rules on a page, save it through Settings, then look at the file's bytes or
 * keys and at what a fresh Settings loads from it; others feed readRuleSettings from an IniFile in
 * memory. A save has to leave a file without rules as it was, remove entries a list no longer has,
 * and write nothing at all when one value is too long.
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

// The literals here are UTF-8, while the options file holds GBK, so expected bytes are converted
// before they are compared or written.
std::string gbk(const std::string& s) { return text::utf8ToGbk(s); }

// Two entries in replacements and banned give the shortening test a tail to drop, and QQ with an
// empty replacement shows that "replace with nothing" survives a round trip.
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
  // The file still holds 2=QQ, to2= and both banned words from the first save, so the second has
  // to remove keys, not just write the shorter lists over them.
  p.rules.replacements.resize(1);
  p.rules.banned.clear();
  s.setPage(p);
  ASSERT_EQ(s.save(path), SaveOutcome::Saved);
  IniFile ini;
  ini.load(path);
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

// The page of `settings` once loaded from a file of these bytes.
SettingsPage loadedPage(Settings& settings, const std::string& path, const std::string& bytes) {
  writeFile(path, bytes);
  settings.load(path);
  return settings.page();
}

TEST(RuleSettings, AFileWhoseRulesWereNeverSetKeepsItsBytesWithoutThem) {
  TempDir dir;
  const std::string path = dir.file("o.ini");
  // to3 stands before to2 here, so equal bytes after the save also mean that the keys kept their
  // places and no [PRICE_RULE] or word section was added.
  const std::string before = gbk(
      "[DL_PIC]\r\ndownload=假\r\ntaobao_only=假\r\nfall=3\r\n\r\n[PR_INFO]\r\np_type=真\r\nn_type=假\r\n"
      "price=120\r\nprice_num=2\r\nnum=100\r\n\r\n[REPLACE]\r\n1=\r\n2=\r\n3=\r\nto1=\r\nto3=\r\nto2=\r\n\r\n"
      "[SAVE]\r\ntype=5\r\n");
  writeFile(path, before);
  Settings s;
  s.load(path);
  ASSERT_EQ(s.save(path), SaveOutcome::Saved);
  EXPECT_EQ(readFile(path), before);

  struct Case {
    const char* what;
    void (*set)(SettingsPage&);
    bool priceSection;
  };
  // Decimals equal to price_num count as carried over and need no section: the first case moves
  // both to 3. In the last one decimals is 1 while price_num stays 2, so the value has to be
  // stored in [PRICE_RULE].
  const Case cases[] = {
      {"only the places beside the percentage changed", [](SettingsPage& p) { p.priceNum = p.rules.decimals = "3"; },
       false},
      {"a banned word", [](SettingsPage& p) { p.rules.banned = {"高仿"}; }, false},
      {"the rule switched on", [](SettingsPage& p) { p.rules.priceRuleOn = true; }, true},
      {"tiers typed, the rule left off", [](SettingsPage& p) { p.rules.tiers = "0-10:*2"; }, true},
      {"a minimum", [](SettingsPage& p) { p.rules.minimum = "5"; }, true},
      {"decimals of their own", [](SettingsPage& p) { p.rules.decimals = "1"; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings t;
    // Each case starts from the same bytes, or a section saved by the one before would still be
    // there.
    SettingsPage p = loadedPage(t, path, before);
    c.set(p);
    t.setPage(p);
    ASSERT_EQ(t.save(path), SaveOutcome::Saved);
    IniFile ini;
    ini.load(path);
    EXPECT_EQ(ini.hasSection("PRICE_RULE"), c.priceSection);
    Settings back;
    back.load(path);
    // Holds without the section too: in the first case decimals comes back as 3 from price_num
    // alone.
    EXPECT_EQ(back.page().rules, p.rules);
  }
  // Once there, the section stays, also with the rule off again.
  writeFile(path, before + "[PRICE_RULE]\r\non=假\r\n");
  Settings t;
  t.load(path);
  ASSERT_EQ(t.save(path), SaveOutcome::Saved);
  // Only "on" was in the section; the save adds tiers, empty, right after it.
  EXPECT_NE(readFile(path).find(gbk("[PRICE_RULE]\r\non=假\r\ntiers=\r\n")), std::string::npos);
}

TEST(RuleSettings, AWordTooLongForTheFileIsReadWholeSoTheChecksCanRefuseIt) {
  IniFile ini;
  const std::string longWord(IniFile::kLongestValue + 5, 'w');
  ini.loadBytes("[WORD_BANNED]\r\n1=ok\r\n2=" + longWord + "\r\n[WORD_REPLACE]\r\n1=a\r\nto1=" + longWord +
                "\r\n[PRICE_RULE]\r\ntiers=" + longWord + "\r\n");
  const RuleSettings r = readRuleSettings(ini, "");
  EXPECT_EQ(r.banned.at(1), longWord);
  EXPECT_EQ(r.replacements.at(0).second, longWord);
  EXPECT_EQ(r.tiers, longWord);
}

TEST(RuleSettings, SavingAValueTooLongForTheFileWritesNothing) {
  TempDir dir;
  const std::string path = dir.file("o.ini");
  const std::string before = gbk("[PR_INFO]\r\nprice=90\r\n[WORD_BANNED]\r\n1=旧\r\n");
  std::string longText;
  for (int i = 0; i < 6000; ++i) longText += "长";  // 12000 bytes in GBK
  struct Case {
    void (*set)(SettingsPage&, const std::string&);
    const char* named;
  };
  // Each name is the section and key the error must begin with: the third banned word has key 3,
  // and replace[1] is stored under to3, as the keys of the second and third replacements are
  // swapped.
  const Case cases[] = {
      {[](SettingsPage& p, const std::string& t) { p.rules.banned = {"a", "b", t}; }, "[WORD_BANNED] 3 "},
      {[](SettingsPage& p, const std::string& t) { p.rules.replacements = {{"a", t}}; }, "[WORD_REPLACE] to1 "},
      {[](SettingsPage& p, const std::string& t) { p.rules.tiers = t; }, "[PRICE_RULE] tiers "},
      {[](SettingsPage& p, const std::string& t) { p.search[1] = t; }, "[REPLACE] 2 "},
      {[](SettingsPage& p, const std::string& t) { p.replace[1] = t; }, "[REPLACE] to3 "},
      {[](SettingsPage& p, const std::string& t) { p.price = t; }, "[PR_INFO] price "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    Settings s;
    SettingsPage p = loadedPage(s, path, before);
    // The file has no fall key, so policy 3 is in force after loading; index 0 would make it 1 if
    // the refused save were applied.
    p.failureIndex = 0;
    c.set(p, longText);
    s.setPage(p);
    std::string error;
    EXPECT_EQ(s.save(path, &error), SaveOutcome::WriteFailed);
    EXPECT_EQ(error.rfind(c.named, 0), 0U) << error;
    EXPECT_NE(error.find("10239 字节"), std::string::npos) << error;
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(s.pictureFailurePolicy(), 3);  // as loaded, not as the refused save would set it
  }
}

TEST(RuleSettings, ListsStopAtTheFirstGapSkipEmptyWordsAndAreReadOnlyPastTheLimit) {
  IniFile ini;
  // The empty entry 2 is passed over without ending the list, but key 4 is missing, so 5 is not
  // reached.
  ini.loadBytes(gbk("[WORD_BANNED]\r\n1=甲\r\n2=\r\n3=乙\r\n5=丙\r\n[WORD_DELETE]\r\n"));
  for (int i = 1; i <= 3000; ++i) ini.write("WORD_DELETE", std::to_string(i), "词");
  const RuleSettings r = readRuleSettings(ini, "");
  EXPECT_EQ(r.banned, (std::vector<std::string>{"甲", "乙"}));
  EXPECT_EQ(r.deletions.size(), kListReadLimit);
}

}  // namespace
}  // namespace fenlio
