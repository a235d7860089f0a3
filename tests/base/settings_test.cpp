/*
 * Checks loading and saving of the copy settings. A SettingsPage holds what the page shows;
 * Settings holds such a page and, apart from it, the applied values that packageLayout and
 * pictureFailurePolicy return. load fills both from the file, setPage changes the page alone, and
 * save applies the page only when it returns Saved. The tests pin the file format down to its keys
 * and GBK bytes, and what happens when a file is missing, unreadable, foreign or refuses the
 * write.
 */
#include "base/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>

#include "base/inifile.h"
#include "base/text.h"
#include "platform/files.h"
#include "support/tempdir.h"
#include "support/test_system.h"

namespace fenlio {
namespace {

using testing::namesIn;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

std::string gbk(const std::string& s) { return text::utf8ToGbk(s); }

TEST(SettingsLoad, MissingFileGivesTheDocumentedDefaults) {
  TempDir dir;
  Settings s;
  // Nothing is loaded yet, and 0 stands for no value applied; later tests use it to see that a
  // failed save applied nothing.
  EXPECT_EQ(s.packageLayout(), 0);
  EXPECT_EQ(s.pictureFailurePolicy(), 0);
  s.load(dir.file("options/options.ini"));
  const SettingsPage p = s.page();
  EXPECT_FALSE(p.downloadDescPictures);
  EXPECT_FALSE(p.taobaoOnlyEnabled);
  // The drop-down counts from 0 and the policy from 1, so the default policy 3 is index 2.
  EXPECT_EQ(p.failureIndex, 2);
  EXPECT_EQ(s.pictureFailurePolicy(), 3);
  EXPECT_EQ(p.price, "");  // a missing key empties the box
  EXPECT_EQ(p.stock, "");
  EXPECT_FALSE(p.layout4);
  EXPECT_EQ(s.packageLayout(), 5);
}

TEST(SettingsLoad, AFileThatCannotBeReadIsReportedAndNeverReplaced) {
  TempDir dir;
  // Too big to be a settings file, but the user's all the same.
  const std::string big = gbk("[SAVE]\r\ntype=4\r\n; ") + std::string(1024 * 1024, 'x') + "\r\n";
  // The head of the file is valid and says layout 4, so the 5 expected below shows that none of it
  // was taken.
  writeFile(dir.file("big.ini"), big);
  std::filesystem::create_directory(testing::fsPath(dir.file("folder.ini")));
  for (const std::string& path : {dir.file("big.ini"), dir.file("folder.ini")}) {
    SCOPED_TRACE(path);
    Settings s;
    std::string error;
    EXPECT_FALSE(s.load(path, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(s.packageLayout(), 5);  // as for a missing file
    SettingsPage p = s.page();
    // With a policy chosen, the save can fail only because of the file, not with NoFailurePolicy.
    p.failureIndex = 0;
    s.setPage(p);
    // After a load that failed, saving to the same path is refused; otherwise the defaults would
    // replace content that was never shown on the page.
    EXPECT_EQ(s.save(path, &error), SaveOutcome::WriteFailed);
    EXPECT_NE(error.find("没有覆盖它"), std::string::npos) << error;
  }
  EXPECT_EQ(readFile(dir.file("big.ini")), big);
  EXPECT_TRUE(std::filesystem::is_directory(testing::fsPath(dir.file("folder.ini"))));
  Settings missing;
  EXPECT_TRUE(missing.load(dir.file("none.ini")));
}

// A file that reads but holds none of the page's keys is told apart from a
// missing file and from a real settings file, so callers can say so.
TEST(SettingsLoad, AFileWithoutAnySettingIsToldApart) {
  TempDir dir;
  struct Case {
    const char* what;
    std::optional<std::string> content;  // nothing: no file
    bool noSettings;
  };
  // A key of the page counts even with an empty value, a key of another program does not. The
  // binary text is given with its length, as it holds zero bytes that would end a C string.
  const Case cases[] = {
      {"no file", std::nullopt, false},
      {"an empty file", std::string(), true},
      {"binary data", std::string("\x7f" "ELF\x02\x01\x01\0\0\0[x]=1", 14), true},
      {"another program's settings", std::string("[General]\r\ncolor=red\r\n"), true},
      {"one key of ours, empty", std::string("[PR_INFO]\r\nnum=\r\n"), false},
      {"the layout alone", std::string("[SAVE]\r\ntype=4\r\n"), false},
      {"price rules alone", std::string("[PRICE_RULE]\r\ntiers=0-50:*2\r\n"), false},
      {"a banned word alone", std::string("[WORD_BANNED]\r\n1=x\r\n"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file(std::string(c.what) + ".ini");
    if (c.content) writeFile(path, *c.content);
    Settings s;
    EXPECT_TRUE(s.load(path));
    EXPECT_EQ(s.fileHeldNoSettings(), c.noSettings);
  }
}

TEST(SettingsLoad, OnlyTheTrueTextChecksABox) {
  TempDir dir;
  // 1 and true are no marks for a checked box, only 真 is. taobao_only is read as checked though
  // the box is disabled while download is off.
  writeFile(dir.file("o.ini"),
            gbk("[DL_PIC]\r\ndownload=1\r\ntaobao_only=真\r\n[PR_INFO]\r\np_type=true\r\nn_type=真\r\n"));
  Settings s;
  s.load(dir.file("o.ini"));
  EXPECT_FALSE(s.page().downloadDescPictures);
  EXPECT_TRUE(s.page().taobaoOnly);
  EXPECT_FALSE(s.page().taobaoOnlyEnabled);  // follows "download"
  EXPECT_FALSE(s.page().priceAdjust);
  EXPECT_TRUE(s.page().unifiedStock);
}

// fall holds the policy as text: "2" gives index 1 and policy 2. An empty value takes the default
// 3, while a number outside 1 to 3 leaves the drop-down empty, index -1, with policy 0.
TEST(SettingsLoad, FailurePolicyTable) {
  struct Case {
    const char* fall;
    int index;
    int policy;
  } cases[] = {{"1", 0, 1}, {"2", 1, 2}, {"3", 2, 3}, {"", 2, 3}, {"7", -1, 0}, {"0", -1, 0}};
  for (const auto& c : cases) {
    TempDir dir;
    writeFile(dir.file("o.ini"), std::string("[DL_PIC]\r\nfall=") + c.fall + "\r\n");
    Settings s;
    s.load(dir.file("o.ini"));
    EXPECT_EQ(s.page().failureIndex, c.index) << c.fall;
    EXPECT_EQ(s.pictureFailurePolicy(), c.policy) << c.fall;
  }
}

TEST(SettingsLoad, LayoutFourOnlyForTheTextFour) {
  for (const auto& [content, layout] : std::vector<std::pair<std::string, int>>{
           {"[SAVE]\r\ntype=4\r\n", 4}, {"[SAVE]\r\ntype=5\r\n", 5}, {"[SAVE]\r\ntype=x\r\n", 5}, {"", 5}}) {
    TempDir dir;
    writeFile(dir.file("o.ini"), content);
    Settings s;
    s.load(dir.file("o.ini"));
    EXPECT_EQ(s.packageLayout(), layout) << content;
    EXPECT_EQ(s.page().layout4, layout == 4);
  }
}

TEST(SettingsSave, ReplacementPairsUseTheSwappedKeysAndRoundTrip) {
  TempDir dir;
  const std::string path = dir.file("options/options.ini");  // folder missing: created
  Settings s;
  SettingsPage p;
  p.failureIndex = 0;
  // The second and third replacements trade keys in the file: replace[1] goes to to3 and
  // replace[2] to to2, while the search texts keep 2 and 3. Straightening this would swap the
  // replacements in files already saved.
  p.search[1] = "A";
  p.replace[1] = "B";
  p.search[2] = "C";
  p.replace[2] = "D";
  p.search[0] = "旺旺";
  p.replace[0] = "客服";
  s.setPage(p);
  std::string error;
  ASSERT_EQ(s.save(path, &error), SaveOutcome::Saved) << error;
  IniFile ini;
  ASSERT_TRUE(ini.load(path));
  EXPECT_EQ(ini.read("REPLACE", "2"), "A");
  EXPECT_EQ(ini.read("REPLACE", "to3"), "B");
  EXPECT_EQ(ini.read("REPLACE", "3"), "C");
  EXPECT_EQ(ini.read("REPLACE", "to2"), "D");
  EXPECT_NE(readFile(path).find(gbk("1=旺旺\r\n")), std::string::npos);
  EXPECT_NE(readFile(path).find(gbk("download=假\r\n")), std::string::npos);
  Settings back;
  back.load(path);
  EXPECT_EQ(back.page().search[1], "A");
  EXPECT_EQ(back.page().replace[1], "B");
  EXPECT_EQ(back.page().search[2], "C");
  EXPECT_EQ(back.page().replace[2], "D");
  EXPECT_EQ(back.page().replace[0], "客服");
  EXPECT_EQ(back.pictureFailurePolicy(), 1);
}

// Cutting long titles is off by default; a file from before it stays
// without the key until it is turned on, and then keeps it.
TEST(SettingsSave, CuttingLongTitlesIsWrittenOnceTurnedOn) {
  TempDir dir;
  const std::string path = dir.file("options.ini");
  Settings s;
  SettingsPage p;
  p.failureIndex = 0;
  s.setPage(p);
  ASSERT_EQ(s.save(path), SaveOutcome::Saved);
  EXPECT_EQ(readFile(path).find("CHECK"), std::string::npos);
  p.fixTitle = true;
  s.setPage(p);
  ASSERT_EQ(s.save(path), SaveOutcome::Saved);
  Settings back;
  back.load(path);
  EXPECT_TRUE(back.page().fixTitle);
  p.fixTitle = false;
  s.setPage(p);
  ASSERT_EQ(s.save(path), SaveOutcome::Saved);
  EXPECT_NE(readFile(path).find(gbk("fix_title=假\r\n")), std::string::npos);
  back.load(path);
  EXPECT_FALSE(back.page().fixTitle);
}

TEST(SettingsLoad, ACopySettingLongerThanTheReaderTakesIsNamed) {
  TempDir dir;
  const std::string path = dir.file("o.ini");
  // One byte over the limit is reported with its section and key; the second file below has
  // exactly kLongestValue bytes and must pass. The same Settings is loaded again, so the report
  // must also be cleared.
  writeFile(path, "[PR_INFO]\r\nprice=100\r\n[REPLACE]\r\n1=a\r\nto3=" + std::string(IniFile::kLongestValue + 1, 'b') +
                      "\r\n");
  Settings s;
  ASSERT_TRUE(s.load(path));
  ASSERT_TRUE(s.valueReadCut());
  EXPECT_EQ(s.valueReadCut()->section, "REPLACE");
  EXPECT_EQ(s.valueReadCut()->key, "to3");
  writeFile(path, "[REPLACE]\r\nto3=" + std::string(IniFile::kLongestValue, 'b') + "\r\n");
  ASSERT_TRUE(s.load(path));
  EXPECT_FALSE(s.valueReadCut());
}

TEST(SettingsSave, EmptyDropDownWritesOnlyTheFourCheckBoxes) {
  TempDir dir;
  const std::string path = dir.file("o.ini");
  Settings s;
  SettingsPage p;
  p.failureIndex = -1;
  p.priceAdjust = true;
  p.layout4 = true;
  s.setPage(p);
  // The outcome is not Saved, yet the file is written in part: p_type gets there, while price and
  // the layout do not, though the page has layout4 set.
  EXPECT_EQ(s.save(path), SaveOutcome::NoFailurePolicy);
  IniFile ini;
  ini.load(path);
  EXPECT_EQ(ini.read("PR_INFO", "p_type"), "真");
  EXPECT_FALSE(ini.value("PR_INFO", "price").has_value());
  EXPECT_FALSE(ini.value("SAVE", "type").has_value());
  EXPECT_EQ(s.packageLayout(), 0);  // applied values unchanged
}

TEST(SettingsSave, AppliedValuesChangeOnlyOnSave) {
  TempDir dir;
  Settings s;
  s.load(dir.file("o.ini"));
  SettingsPage p = s.page();
  p.failureIndex = 1;
  // The page has to be set before the save. The inner parentheses keep the comma from parting the
  // macro's arguments.
  ASSERT_EQ((s.setPage(p), s.save(dir.file("o.ini"))), SaveOutcome::Saved);
  EXPECT_EQ(s.pictureFailurePolicy(), 2);
  p.failureIndex = 0;  // changed on the page, not saved
  s.setPage(p);
  EXPECT_EQ(s.pictureFailurePolicy(), 2);
}

TEST(SettingsSave, KeepsUnknownSectionsAndKeys) {
  TempDir dir;
  const std::string path = dir.file("o.ini");
  writeFile(path, gbk("[MINE]\r\nx=自己的\r\n[PR_INFO]\r\nextra=1\r\nprice=90\r\n"));
  Settings s;
  s.load(path);
  SettingsPage p = s.page();
  p.failureIndex = 2;
  p.price = "120";
  s.setPage(p);
  ASSERT_EQ(s.save(path), SaveOutcome::Saved);
  IniFile ini;
  ini.load(path);
  EXPECT_EQ(ini.read("MINE", "x"), "自己的");
  EXPECT_EQ(ini.read("PR_INFO", "extra"), "1");
  EXPECT_EQ(ini.read("PR_INFO", "price"), "120");
}

TEST(SettingsSave, AFailedWriteIsReportedAndChangesNothing) {
  TempDir dir;
  namespace fs = std::filesystem;
  const std::string path = dir.file("options/options.ini");
  // The options folder does not exist yet, so the save must create it here, which a read-only
  // parent refuses.
  fs::permissions(platform::pathFromUtf8(dir.path()), fs::perms::owner_read | fs::perms::owner_exec);
  // A read-only folder takes files for root, and on Windows, where the mark
  // means nothing: there an options file another program holds open,
  // sharing nothing, stands in.
  std::shared_ptr<void> held;
  std::string before;
  if (platform::folderWritable(dir.path())) {
    // Rights come back first, as the folder and file must be made before the file can be held
    // open. This also means that the skip below leaves nothing read-only behind.
    fs::permissions(platform::pathFromUtf8(dir.path()), fs::perms::owner_all);
    fs::create_directory(platform::pathFromUtf8(dir.file("options")));
    before = gbk("[DL_PIC]\r\nfall=3\r\n");
    writeFile(path, before);
    held = testing::holdOpen(path, testing::Sharing::Nothing);
    if (held == nullptr) GTEST_SKIP() << "root writes into a read-only folder, and an open file refuses nobody here";
  }
  Settings s;
  SettingsPage p;
  p.failureIndex = 0;
  s.setPage(p);
  std::string error;
  EXPECT_EQ(s.save(path, &error), SaveOutcome::WriteFailed);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(s.pictureFailurePolicy(), 0);
  // The file is shared with nobody while held, so it has to be let go before it can be read.
  held.reset();
  // Filled only where the held file stood in. Its bytes must be the old ones, and no other file
  // may be left beside it.
  if (!before.empty()) {
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(namesIn(dir.file("options")), std::set<std::string>{"options.ini"});
  }
  // Entries cannot be removed from a read-only folder, so rights return before dir is destroyed.
  fs::permissions(platform::pathFromUtf8(dir.path()), fs::perms::owner_all);
}

TEST(SettingsSave, AFileInPlaceOfTheFolderIsAFailedWrite) {
  // Works for root too: the options "folder" is a plain file.
  TempDir dir;
  writeFile(dir.file("options"), "not a folder");
  Settings s;
  SettingsPage p;
  p.failureIndex = 0;
  s.setPage(p);
  std::string error;
  EXPECT_EQ(s.save(dir.file("options/options.ini"), &error), SaveOutcome::WriteFailed);
  EXPECT_EQ(s.pictureFailurePolicy(), 0);
}

}  // namespace
}  // namespace fenlio
