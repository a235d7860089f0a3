/*
 * Checks the INI reader and writer on bytes held in memory and on files in a temporary folder.
 * Text crosses a boundary here: the tests pass and expect UTF-8 through read and write, while
 * loadBytes, bytes and saved files carry GBK, hence the conversions around literals with Chinese
 * in them. Several tests load the written bytes into a second IniFile, so that the serialized form
 * is checked and not just the state left in memory.
 */
#include "base/inifile.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/tempdir.h"
#include "support/test_system.h"

namespace fenlio {
namespace {

using testing::TempDir;

TEST(IniFile, ReadsPrivateProfileStyle) {
  IniFile ini;
  // Section DL_PIC occurs twice in different case, and the lookup must give 真 from the first, not
  // 假 from the later one. The blanks around "download" and its value are not part of either.
  ini.loadBytes(text::utf8ToGbk(
      "; comment\r\n[Dl_Pic]\r\n download = 真 \r\nfall=\"2\"\r\n[other]\r\nx=1\r\n[DL_PIC]\r\ndownload=假\r\n"));
  EXPECT_EQ(ini.read("DL_PIC", "DOWNLOAD"), "真");  // first section, names without case
  EXPECT_EQ(ini.read("DL_PIC", "fall"), "2");       // quotes dropped
  EXPECT_FALSE(ini.value("DL_PIC", "missing").has_value());
  EXPECT_FALSE(ini.value("nosuch", "x").has_value());
  EXPECT_EQ(ini.read("other", "x"), "1");
}

TEST(IniFile, WriteReplacesOrAddsAndKeepsEverythingElse) {
  const std::string original = text::utf8ToGbk("[A]\r\nk=1\r\nunknown=保留\r\n\r\n[B]\r\nz=9\r\n");
  IniFile ini;
  ini.loadBytes(original);
  // Section and key match without regard to case. The header keeps its spelling [A], but the key
  // line takes the caller's, so k=1 becomes K=2.
  ini.write("a", "K", "2");
  // A new key goes after the section's last entry and before the blank line that separates it from
  // [B]; a new section is appended after a blank line of its own.
  ini.write("A", "new", "值");
  ini.write("C", "c", "3");
  EXPECT_EQ(text::gbkToUtf8(ini.bytes()),
            "[A]\r\nK=2\r\nunknown=保留\r\nnew=值\r\n\r\n[B]\r\nz=9\r\n\r\n[C]\r\nc=3\r\n");
}

TEST(IniFile, LineBreaksInValuesCannotInjectLines) {
  IniFile ini;
  ini.write("S", "k", "a\r\n[SAVE]\r\ntype=4");
  IniFile back;
  back.loadBytes(ini.bytes());
  // CR and LF each turn into one space, so every line break leaves two and the would-be header
  // stays inside the value.
  EXPECT_EQ(back.read("S", "k"), "a  [SAVE]  type=4");
  EXPECT_FALSE(back.value("SAVE", "type").has_value());
}

TEST(IniFile, LongValuesAreCutAtTheLimitOnACharacterBoundary) {
  IniFile ini;
  std::string longValue(20000, 'x');
  ini.loadBytes("[S]\r\nk=" + longValue + "\r\nj=" + std::string(10237, 'y') + text::utf8ToGbk("名名") + "\r\n");
  // The longest value read is 10239 bytes, counted in GBK.
  EXPECT_EQ(ini.read("S", "k").size(), IniFile::kValueLimit - 1);
  // 10237 + 2 bytes fit, the second double-byte character would be cut in half.
  EXPECT_EQ(ini.read("S", "j"), std::string(10237, 'y') + "名");
}

TEST(IniFile, AValueThatWouldComeBackCutIsNotWritten) {
  const std::string han = "名";  // two bytes in GBK, three in UTF-8
  struct Case {
    const char* what;
    std::string value;
    bool written;
  };
  const Case cases[] = {
      {"the longest ASCII value", std::string(IniFile::kLongestValue, 'x'), true},
      {"one byte more", std::string(IniFile::kLongestValue + 1, 'x'), false},
      {"counted in GBK, not UTF-8: 5119 characters, 10238 bytes", [&] {
         // 5119 characters take 10238 bytes in GBK and fit, though their 15357 bytes in UTF-8
         // would not.
         std::string s;
         for (int i = 0; i < 5119; ++i) s += han;
         return s;
       }(),
       true},
      {"5120 characters, 10240 bytes", [&] {
         std::string s;
         for (int i = 0; i < 5120; ++i) s += han;
         return s;
       }(),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IniFile ini;
    ini.loadBytes("[S]\r\nk=old\r\n");
    EXPECT_EQ(IniFile::fits(c.value), c.written);
    EXPECT_EQ(ini.write("S", "k", c.value), c.written);
    IniFile back;
    back.loadBytes(ini.bytes());
    // A refused write returns false and leaves the earlier value in place, rather than storing a
    // shortened one.
    EXPECT_EQ(back.read("S", "k"), c.written ? c.value : "old");
  }
}

// Reading trims blanks and drops a surrounding pair of quotes, so writing has to protect values
// that have either of their own.
TEST(IniFile, ValuesWithBlanksAtTheEndsOrInQuotesReadBackAsWritten) {
  for (const std::string value : {" lead", "trail\t", "  both  ", "\"quoted\"", "'single'", "\"", "a\"b\"", ""}) {
    SCOPED_TRACE(value);
    IniFile ini;
    ASSERT_TRUE(ini.write("S", "k", value));
    IniFile back;
    back.loadBytes(ini.bytes());
    EXPECT_EQ(back.read("S", "k"), value);
  }
  // Plain values are written as before, unquoted.
  IniFile plain;
  plain.write("S", "k", "a b");
  EXPECT_EQ(plain.bytes(), "[S]\r\nk=a b\r\n");
}

TEST(IniFile, TheWholeValueIsThereForCallersThatRefuseALongOne) {
  IniFile ini;
  ini.loadBytes("[S]\r\nk=\"" + std::string(20000, 'x') + "\"\r\n");
  EXPECT_EQ(ini.wholeValue("S", "k"), std::string(20000, 'x'));
  // The cut is counted after the surrounding quotes are dropped, so they take nothing from the
  // limit.
  EXPECT_EQ(ini.read("S", "k").size(), IniFile::kLongestValue);
  EXPECT_FALSE(ini.wholeValue("S", "none"));
  EXPECT_TRUE(ini.hasSection("s"));
  EXPECT_FALSE(ini.hasSection("T"));
}

TEST(IniFile, MissingTruncatedAndBinaryFilesReadAsEmpty) {
  TempDir dir;
  IniFile missing;
  EXPECT_FALSE(missing.load(dir.file("none.ini")));
  EXPECT_EQ(missing.read("A", "b"), "");
  IniFile truncated;
  // An unclosed header at the end must not cost the entries before it.
  truncated.loadBytes("[A]\r\nb=1\r\n[B");
  EXPECT_EQ(truncated.read("A", "b"), "1");
  IniFile binary;
  // The explicit length of 11 keeps the zero byte and what follows; without it the string would
  // end after two bytes. The header does not begin its line, so b belongs to no section A.
  binary.loadBytes(std::string("\xFF\xFE\x00[A]\r\nb=1", 11));
  EXPECT_EQ(binary.read("A", "b"), "");
}

TEST(IniFile, AByteOrderMarkIsSkippedNotReadAsPartOfTheFirstSection) {
  IniFile ini;
  ini.loadBytes("\xEF\xBB\xBF[services]\r\ngateway=http://g\r\n");
  EXPECT_EQ(ini.read("services", "gateway"), "http://g");
  ini.write("services", "item_host", "h");
  // The mark is not written back either: the output starts directly with the section header.
  EXPECT_EQ(ini.bytes(), "[services]\r\ngateway=http://g\r\nitem_host=h\r\n");
  // Only at the very start: elsewhere the bytes are text like any other.
  IniFile later;
  later.loadBytes("\r\n\xEF\xBB\xBF[services]\r\ngateway=http://g\r\n");
  EXPECT_FALSE(later.value("services", "gateway").has_value());
}

TEST(IniFile, AMissingFileIsToldFromOneThatCannotBeRead) {
  TempDir dir;
  // The value alone is 1 MiB, so the header, key and line ends push the file nine bytes over.
  testing::writeFile(dir.file("big.ini"), "[A]\r\nb=" + std::string(1024 * 1024, 'x') + "\r\n");
  testing::writeFile(dir.file("ok.ini"), "[A]\r\nb=1\r\n");
  struct Case {
    std::string path;
    IniFile::LoadStatus status;
    const char* says;
  };
  const Case cases[] = {
      {dir.file("ok.ini"), IniFile::LoadStatus::Loaded, ""},
      {dir.file("none.ini"), IniFile::LoadStatus::Missing, ""},
      {dir.path(), IniFile::LoadStatus::Unreadable, "这是一个文件夹"},
      {testing::nullDevice(), IniFile::LoadStatus::Unreadable, "这是一个设备"},
      {dir.file("big.ini"), IniFile::LoadStatus::Unreadable, "1 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    IniFile ini;
    EXPECT_EQ(ini.load(c.path), c.status == IniFile::LoadStatus::Loaded);
    EXPECT_EQ(ini.status(), c.status);
    // An empty text is found in any message, so for the missing file only the next check says
    // something: it has a message too, and status() tells it from an unreadable one.
    EXPECT_NE(ini.loadError().find(c.says), std::string::npos) << ini.loadError();
    EXPECT_EQ(ini.loadError().empty(), c.status == IniFile::LoadStatus::Loaded);
    EXPECT_EQ(ini.read("A", "b"), c.status == IniFile::LoadStatus::Loaded ? "1" : "");
  }
}

TEST(IniFile, SaveRoundTripsGbkWithCrLf) {
  TempDir dir;
  IniFile ini;
  ini.write("REPLACE", "1", "旧文字");
  std::string error;
  ASSERT_TRUE(ini.save(dir.file("o.ini"), &error)) << error;
  EXPECT_EQ(testing::readFile(dir.file("o.ini")), "[REPLACE]\r\n1=" + text::utf8ToGbk("旧文字") + "\r\n");
  // Saving does not create missing folders; it fails and fills in the error.
  EXPECT_FALSE(ini.save(dir.file("no/such/dir/o.ini"), &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace fenlio
