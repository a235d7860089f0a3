/*
 * Pins down the text form of an item list, four fields joined by "||" in GBK, from raw bytes up to
 * the messages an import or export returns. Reading, writing, removing and appending each have a
 * table: a case struct, a parameterized test that runs one case, and the instances, whose
 * description also becomes the test name. Written, shortened and extended bytes are parsed again,
 * so the tables also check what a later read would give. The ListTransfer tests run whole imports
 * and exports on files in a temporary folder, against a list that starts with two rows.
 */
#include "itemlist/listfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/filesys.h"
#include "base/runlog.h"
#include "base/text.h"
#include "itemlist/list_transfer.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/program_run.h"
#include "support/seller_text.h"
#include "support/tempdir.h"

namespace fenlio {
namespace {

using testing::TempDir;

// name, id, price, address: the order of the fields in a line.
struct Fields {
  // The tables fill this by position: {"B", "34", "", "addrB"} is id 34 with an empty price, so
  // reordering the members would change what the cases mean.
  std::string name, id, price, address;
  // Lets whole vectors be compared, so a missing row, an extra row or a changed order fails just
  // as a wrong field does.
  bool operator==(const Fields&) const = default;
};

// Reduces rows to the four fields a line holds, so that anything else in an ItemRow plays no part
// in a comparison.
std::vector<Fields> fieldsOf(const std::vector<ItemRow>& rows) {
  std::vector<Fields> out;
  for (const auto& r : rows) out.push_back({r.name, r.id, r.price, r.address});
  return out;
}

// Takes its arguments in the order of a line but assigns by member name, so the tables do not
// depend on how ItemRow orders its members.
ItemRow row(std::string name, std::string id, std::string price, std::string address) {
  ItemRow r;
  r.name = std::move(name);
  r.id = std::move(id);
  r.price = std::move(price);
  r.address = std::move(address);
  return r;
}

// gtest finds this overload by argument-dependent lookup, so it has to stay in the same namespace
// as Fields.
void PrintTo(const Fields& f, std::ostream* os) {
  *os << "{" << f.name << " | " << f.id << " | " << f.price << " | " << f.address << "}";
}

// Test names from the cases' descriptions.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& param) {
  // Everything but letters and digits turns into an underscore: "two rows, second price empty"
  // becomes "two_rows__second_price_empty". gtest wants unique names within a suite, so two
  // descriptions in one table must differ in more than punctuation.
  std::string name;
  // A plain char can be negative, and std::isalnum is undefined for negative values other than
  // EOF, hence the cast.
  for (const char c : std::string(param.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

// ---- reading ----

struct ReadCase {
  const char* what;
  std::string bytes;
  std::vector<Fields> rows;
  // Counts lines that have text but are not rows; blank lines do not count. A case that stops
  // after its rows expects 0 here and no UTF-8 flag.
  std::size_t skipped = 0;
  bool utf8 = false;
};

// "你好" in GBK and in UTF-8.
const std::string kNihaoGbk = "\xC4\xE3\xBA\xC3";
// Six bytes, an even number, so read as GBK they pair up among themselves and the separator after
// them stays whole. The cases that expect a row from this text need that.
const std::string kNihaoUtf8 = "\xE4\xBD\xA0\xE5\xA5\xBD";

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }

class ReadTable : public ::testing::TestWithParam<ReadCase> {};

// Checks the skipped count and the UTF-8 flag along with the rows, because an import turns them
// into a sentence for the user and a warning in the log.
TEST_P(ReadTable, GivesTheRowsOfTheFormat) {
  const ReadCase& c = GetParam();
  const listfile::ParsedList parsed = listfile::parseListText(c.bytes);
  EXPECT_EQ(fieldsOf(parsed.rows), c.rows);
  EXPECT_EQ(parsed.skippedLines, c.skipped);
  EXPECT_EQ(parsed.looksLikeUtf8, c.utf8);
}

// An empty field after the last separator is dropped, so "A||12||9.90||" has three fields and is
// skipped, while "A||12||9.90||x||" has four and is a row. An empty field in the middle counts. In
// the 0x81 0x7C case three bars follow the character: the first two are the separator and the
// third begins the id, which gives "|1".
INSTANTIATE_TEST_SUITE_P(
    ListFile, ReadTable,
    ::testing::Values(
        ReadCase{"two rows, second price empty",
                 "A||12||9.90||addrA\r\nB||34||||addrB\r\n",
                 {{"A", "12", "9.90", "addrA"}, {"B", "34", "", "addrB"}}},
        ReadCase{"three fields", "A||12||9.90\r\nB||34||1||b\r\n", {{"B", "34", "1", "b"}}, 1},
        ReadCase{"trailing separator drops the empty fourth field", "A||12||9.90||\r\n", {}, 1},
        ReadCase{"four fields and a trailing separator", "A||12||9.90||x||\r\n", {{"A", "12", "9.90", "x"}}},
        ReadCase{"five fields", "a||b||c||d||e\r\n", {}, 1}, ReadCase{"empty file", "", {}, 0},
        ReadCase{"only separators", std::string(4000, '|'), {}, 1},
        ReadCase{"leading separator gives an empty name", "||1||2||x", {{"", "1", "2", "x"}}},
        ReadCase{"blanks are kept as they stand", "  A ||1|| 2||x \r\n", {{"  A ", "1", " 2", "x "}}},
        ReadCase{"LF alone ends a line, last line without end",
                 "A||1||2||x\nB||3||4||y",
                 {{"A", "1", "2", "x"}, {"B", "3", "4", "y"}}},
        ReadCase{"a CR not before LF stays in the line", "A||1||2||x\ry\r\n", {{"A", "1", "2", "x\ry"}}},
        ReadCase{"blank lines are not rows and not counted", "\r\n\nA||1||2||x\r\n\r\n", {{"A", "1", "2", "x"}}},
        ReadCase{"NUL ends the text; the line up to it is taken",
                 std::string("A||1||2||x\r\nB||3||4||y") + '\0' + "C||5||6||z\r\n",
                 {{"A", "1", "2", "x"}, {"B", "3", "4", "y"}}},
        ReadCase{"Ctrl-Z ends the text", "A||1||2||x\x1A\r\nB||3||4||y\r\n", {{"A", "1", "2", "x"}}},
        ReadCase{"GBK text", kNihaoGbk + "||1||2||x\r\n", {{kNihaoUtf8, "1", "2", "x"}}},
        // 0x81 0x7C is one character (U+4E85); its trail byte must not start a separator.
        ReadCase{"separator never starts inside a double-byte character",
                 "\x81\x7C|||1||2||x",
                 {{"\xE4\xBA\x85", "|1", "2", "x"}}},
        ReadCase{"invalid GBK byte becomes a stand-in", "\xFF||1||2||x", {{"\xEF\xBF\xBD", "1", "2", "x"}}},
        // UTF-8 is read as GBK all the same; the flag lets the caller warn.
        ReadCase{"UTF-8 without byte-order mark",
                 kNihaoUtf8 + "||1||2||x\r\n",
                 {{text::gbkToUtf8(kNihaoUtf8), "1", "2", "x"}},
                 0,
                 true},
        ReadCase{"UTF-8 with byte-order mark",
                 "\xEF\xBB\xBF"
                 "A||1||2||x\r\n",
                 {{text::gbkToUtf8("\xEF\xBB\xBF"
                                   "A"),
                   "1", "2", "x"}},
                 0,
                 true}),
    caseName<ReadCase>);

// Guards the running time of the parser on input where rescanning a line for each separator would
// be ruinous.
TEST(ListFile, LargeAndBinaryInputStaysLinear) {
  // A 4 MB line of separators, a 1 MB ordinary line, and binary noise.
  std::string bytes(4 << 20, '|');
  // The line of bars before this one is not four fields, so this line must give the first row,
  // whose name is 1 << 20 characters long.
  bytes += "\r\n" + std::string(1 << 20, 'a') + "||1||2||x\r\n";
  for (int i = 0; i < (1 << 20); ++i) {
    // 131 is odd, so the low byte runs through all 256 values in every 256 steps, and the noise
    // holds line feeds, bars and high bytes. The largest product is about 137 million, well within
    // int.
    const int b = (i * 131 + 7) & 0xFF;
    bytes += static_cast<char>(b == 0 || b == 0x1A ? 1 : b);  // NUL or Ctrl-Z would end the text
  }
  // Only the parsing is timed; building the input stays outside the measurement.
  const auto start = std::chrono::steady_clock::now();
  const listfile::ParsedList parsed = listfile::parseListText(bytes);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The noise may happen to form rows of its own, so the number of rows has only a lower bound.
  ASSERT_GE(parsed.rows.size(), 1u);
  EXPECT_EQ(parsed.rows[0].name.size(), 1u << 20);
  // A quadratic scan of four million bars would need more than 10^13 steps and miss even this wide
  // limit, while a slow machine still has room.
  EXPECT_LT(seconds, 20.0);
}

// ---- writing ----

struct WriteCase {
  const char* what;
  std::vector<ItemRow> rows;
  std::string bytes;
  // Counts fields, not characters: a name with CR LF inside adds one. Trimming the first name's
  // leading blanks adds nothing.
  std::size_t changed = 0;
  // Counts characters, each written as "?": two emoji in one name give 2 here and 0 changed
  // fields.
  std::size_t lost = 0;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.what; }

class WriteTable : public ::testing::TestWithParam<WriteCase> {};

// A mended field reads back with other text than it had, so the second reading compares only the
// number of rows.
TEST_P(WriteTable, WritesTheFormatAndEveryRowReadsBack) {
  const WriteCase& c = GetParam();
  const listfile::ListText text = listfile::buildListText(c.rows);
  EXPECT_EQ(text.bytes, c.bytes);
  EXPECT_EQ(text.changedFields, c.changed);
  EXPECT_EQ(text.lostCharacters, c.lost);
  // Whatever was mended, no row is lost on the next read.
  EXPECT_EQ(listfile::parseListText(text.bytes).rows.size(), c.rows.size());
}

// Whatever would break a line apart is written as one blank: a separator, CR LF as a pair, a lone
// CR or LF, NUL, Ctrl-Z. A bar at the end of a field matters only when a separator follows, so
// "a|" and "2|" change while the address "x|" keeps its bar. An empty address becomes a blank
// because "a||1||2||" would read as three fields and the row would be lost.
INSTANTIATE_TEST_SUITE_P(
    ListFile, WriteTable,
    ::testing::Values(
        WriteCase{"two rows, second price empty",
                  {row("A", "12", "9.90", "addrA"), row("B", "34", "", "addrB")},
                  "A||12||9.90||addrA\r\nB||34||||addrB\r\n"},
        WriteCase{"empty list", {}, ""},
        // Only the first name's leading blanks (ASCII and full-width) go.
        WriteCase{"leading blanks of the first name",
                  {row(" \xE3\x80\x80 A", "1", "2", "x "), row("  B", "3", "4", "y")},
                  "A||1||2||x \r\n  B||3||4||y\r\n"},
        WriteCase{"GBK bytes", {row(kNihaoUtf8, "1", "2", "x")}, kNihaoGbk + "||1||2||x\r\n"},
        WriteCase{"separator inside a field", {row("a||b", "1", "2", "x||y")}, "a b||1||2||x y\r\n", 2},
        WriteCase{"line breaks inside fields", {row("a\r\nb", "1\n", "2\r", "x")}, "a b||1 ||2 ||x\r\n", 3},
        WriteCase{
            "NUL and Ctrl-Z inside fields", {row(std::string("a\0b", 3), "1", "2\x1A", "x")}, "a b||1||2 ||x\r\n", 2},
        WriteCase{"a bar that would join the separator after it", {row("a|", "1", "2|", "x|")}, "a ||1||2 ||x|\r\n", 2},
        WriteCase{
            "empty address", {row("a", "1", "2", ""), row("b", "3", "4", "y")}, "a||1||2|| \r\nb||3||4||y\r\n", 1},
        WriteCase{"characters GBK cannot hold",
                  {row("a\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "1", "2", "x")},
                  "a??||1||2||x\r\n",
                  0,
                  2}),
    caseName<WriteCase>);

// None of these rows holds anything that writing has to mend, so each field must come back equal.
// The full-width blank before "C" survives because only the first name in a file is trimmed.
TEST(ListFile, RoundTripKeepsRowsAndOrder) {
  const std::vector<ItemRow> rows = {row(kNihaoUtf8 + " 1", "100", "9.90", "http://item/1?a=1&b=2"),
                                     row("B", "", "", "http://item/2"),
                                     row("\xE3\x80\x80"
                                         "C",
                                         "3", "0", "z")};
  TempDir dir;
  ASSERT_TRUE(listfile::writeListFile(dir.file("list.txt"), rows));
  auto back = listfile::readListFile(dir.file("list.txt"));
  ASSERT_TRUE(back);
  EXPECT_EQ(fieldsOf(back->rows), fieldsOf(rows));
  EXPECT_EQ(back->skippedLines, 0u);
}

// ---- taking copied rows out of a file ----

struct RemoveCase {
  const char* what;
  std::string before;
  // Indexes count parsed rows, not lines of the file, so notes and blank lines take none. Order
  // and repeats do not matter: {1, 1} takes out one row and {2, 0, 1} all three.
  std::vector<std::size_t> remove;  // row indexes
  std::string after;
};

void PrintTo(const RemoveCase& c, std::ostream* os) { *os << c.what; }

class RemoveTable : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(RemoveTable, TakesOutExactlyTheRowsLinesAndKeepsEveryOtherByte) {
  const RemoveCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("list.txt");
  testing::writeFile(path, c.before);
  // The removal works from this result, which must come from the same bytes the file holds;
  // otherwise it is refused, as a later test shows.
  const listfile::ParsedList parsed = listfile::parseListText(c.before);
  std::string error;
  ASSERT_TRUE(listfile::removeRowLines(path, parsed, c.remove, &error)) << error;
  EXPECT_EQ(testing::readFile(path), c.after);

  // The rows left are the others, in their order.
  std::vector<Fields> expected;
  // Builds the expectation by asking whether an index is listed at all, so a repeated index still
  // drops just one row.
  for (std::size_t i = 0; i < parsed.rows.size(); ++i) {
    if (std::find(c.remove.begin(), c.remove.end(), i) == c.remove.end()) {
      expected.push_back(fieldsOf({parsed.rows[i]})[0]);
    }
  }
  EXPECT_EQ(fieldsOf(listfile::parseListText(testing::readFile(path)).rows), expected);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file is left";
}

// Each constant includes its line end, so the cases build files by joining them, and removing a
// row has to take the CR LF along.
const std::string kRowA = "A||1||2||x\r\n";
const std::string kRowB = "B||3||4||y\r\n";
// "é" in UTF-8 splits under GBK; in "你" the last byte pairs with the first
// "|" of the separator, so that line is not four fields when read as GBK.
const std::string kUtf8Row = "\xC3\xA9||5||6||z\r\n";
// As GBK the bytes pair up as E4 BD and A0 7C. The rest, "|7||8||w", holds two separators, so the
// line has three fields and is skipped.
const std::string kUtf8NonRow = "\xE4\xBD\xA0||7||8||w\r\n";

// Bytes the parser never turned into rows must survive, including all that follows a NUL or
// Ctrl-Z. A row cut by NUL loses its own "B||3||4||y" and nothing beyond. A byte-order mark is
// read as part of the first name, so it leaves with that row. The CR-only text is a single line of
// seven fields, not two rows.
INSTANTIATE_TEST_SUITE_P(
    ListFile, RemoveTable,
    ::testing::Values(
        RemoveCase{"notes stay", "# shop one\r\n" + kRowA + "note\r\n" + kRowB, {0}, "# shop one\r\nnote\r\n" + kRowB},
        RemoveCase{"three and five fields stay",
                   "a||b||c\r\n" + kRowA + "a||b||c||d||e\r\n" + kRowB,
                   {0, 1},
                   "a||b||c\r\na||b||c||d||e\r\n"},
        RemoveCase{"NUL in the middle: the rest of the file stays",
                   kRowA + kRowB + std::string("\0", 1) + "C||5||6||z\r\n",
                   {0, 1},
                   std::string("\0", 1) + "C||5||6||z\r\n"},
        RemoveCase{"a row cut by NUL goes without the bytes after it",
                   kRowA + "B||3||4||y" + std::string("\0", 1) + "rest",
                   {1},
                   kRowA + std::string("\0", 1) + "rest"},
        RemoveCase{"Ctrl-Z: the rest of the file stays", kRowA + "\x1A" + kRowB, {0}, "\x1A" + kRowB},
        RemoveCase{"UTF-8 lines that do not split under GBK stay",
                   kUtf8NonRow + kUtf8Row + kUtf8NonRow,
                   {0},
                   kUtf8NonRow + kUtf8NonRow},
        RemoveCase{"a byte-order mark goes with the first line: the next still reads as before",
                   "\xEF\xBB\xBF" + kRowA + kUtf8Row,
                   {0},
                   kUtf8Row},
        RemoveCase{"CR-only line ends stay as one line of other fields",
                   kRowA + "B||3||4||y\rC||5||6||z\r",
                   {0},
                   "B||3||4||y\rC||5||6||z\r"},
        RemoveCase{"last line without line end goes alone", kRowA + "B||3||4||y", {1}, kRowA},
        RemoveCase{"the line before a kept last line without end", kRowA + "B||3||4||y", {0}, "B||3||4||y"},
        RemoveCase{"LF-only line ends", "A||1||2||x\nB||3||4||y\n", {0}, "B||3||4||y\n"},
        RemoveCase{"blank lines stay", "\r\n" + kRowA + "\r\n\n" + kRowB + "\r\n", {0, 1}, "\r\n\r\n\n\r\n"},
        RemoveCase{"blanks in the kept rows stay", "  A ||1||2||x \r\n" + kRowB, {1}, "  A ||1||2||x \r\n"},
        RemoveCase{"by position: of two equal rows only the second goes", kRowA + kRowA + kRowB, {1, 1}, kRowA + kRowB},
        RemoveCase{"every row of a file of rows: empty", kRowA + kRowB + "C||5||6||z", {2, 0, 1}, ""}),
    caseName<RemoveCase>);

// A refused removal must return false, say why in Chinese, and leave the file's present bytes
// alone, even where some of the wanted rows exist.
TEST(ListFile, RemovingRowsWritesNothingWhenTheFileIsNotWhatWasRead) {
  TempDir dir;
  const std::string path = dir.file("list.txt");
  const std::string original = kRowA + kRowB;
  testing::writeFile(path, original);
  const listfile::ParsedList parsed = listfile::parseListText(original);

  struct Case {
    const char* what;
    std::string fileNow;  // empty: the file is gone
    std::vector<std::size_t> remove;
    // Each case names its own piece of the message, so a refusal for the wrong reason fails the
    // test.
    const char* named;  // in the error
  };
  // kRowA and kRowB are equally long, so swapping them keeps the size and only a comparison of the
  // bytes can notice. Index 2 is reported as the third item, since the message counts from one,
  // and the valid index 0 beside it is not removed either.
  const Case cases[] = {
      {"a row added meanwhile", original + "C||5||6||z\r\n", {0}, "文件被改过"},
      {"same size, other bytes", kRowB + kRowA, {0}, "文件被改过"},
      {"no such row", original, {0, 2}, "第 3 个宝贝"},
      {"file gone", "", {0}, "无法再次读取"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case sets the file's state itself, while `parsed` always describes the original two
    // rows.
    if (c.fileNow.empty())
      std::filesystem::remove(testing::fsPath(path));
    else
      testing::writeFile(path, c.fileNow);
    std::string error;
    EXPECT_FALSE(listfile::removeRowLines(path, parsed, c.remove, &error));
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
    EXPECT_EQ(testing::englishWordIn(error), "") << error;  // after the list's name on the command line
    if (!c.fileNow.empty()) {
      EXPECT_EQ(testing::readFile(path), c.fileNow);
    }
  }

  // No rows to remove: the file is not touched, whatever it holds now.
  testing::writeFile(path, "edited");
  EXPECT_TRUE(listfile::removeRowLines(path, parsed, {}));
  EXPECT_EQ(testing::readFile(path), "edited");
}

// ---- adding rows to a file ----

struct AppendCase {
  const char* what;
  std::string existing;
  std::vector<ItemRow> rows;
  std::string after;
};

void PrintTo(const AppendCase& c, std::ostream* os) { *os << c.what; }

class AppendTable : public ::testing::TestWithParam<AppendCase> {};

TEST_P(AppendTable, KeepsEveryByteAndAddsRowsWhereTheyAreRead) {
  const AppendCase& c = GetParam();
  const listfile::ListText text = listfile::appendListText(c.existing, c.rows);
  EXPECT_EQ(text.bytes, c.after);
  // The file reads as its old rows followed by the new ones.
  std::vector<ItemRow> expected = listfile::parseListText(c.existing).rows;
  // The new rows are built on their own here, so the first name is always trimmed to "N", even
  // where appending keeps "  N". That is why the loop below compares fields only for the old rows;
  // the new ones are checked by their count here and by their exact bytes in `after`.
  const auto added = listfile::parseListText(listfile::buildListText(c.rows).bytes).rows;
  const std::size_t old = expected.size();
  expected.insert(expected.end(), added.begin(), added.end());
  const auto back = fieldsOf(listfile::parseListText(text.bytes).rows);
  ASSERT_EQ(back.size(), expected.size());
  for (std::size_t i = 0; i < old; ++i) EXPECT_EQ(back[i], fieldsOf({expected[i]})[0]);
}

// The two leading blanks show whether the row was written as the start of the text: it is "N"
// there and "  N" after anything that is read before it.
const std::vector<ItemRow> kBlankNamed = {row("  N", "9", "1", "n")};

// New rows go in where reading stops, so before a NUL or Ctrl-Z; behind it they would never be
// read. A last line without an end first gets CR LF, or "x" and "  N" would run together into one
// line of seven fields. The added lines end in CR LF even in an LF-only file.
INSTANTIATE_TEST_SUITE_P(
    ListFile, AppendTable,
    ::testing::Values(
        AppendCase{"to an empty file the start is trimmed as export does", "", kBlankNamed, "N||9||1||n\r\n"},
        AppendCase{"after rows the first new name keeps its blanks", kRowA, kBlankNamed, kRowA + "  N||9||1||n\r\n"},
        AppendCase{"after a note too", "note", kBlankNamed, "note\r\n  N||9||1||n\r\n"},
        AppendCase{"a last line without line end gets CR LF", "A||1||2||x", kBlankNamed,
                   "A||1||2||x\r\n  N||9||1||n\r\n"},
        AppendCase{"an LF-only file keeps its LF", "A||1||2||x\n", kBlankNamed, "A||1||2||x\n  N||9||1||n\r\n"},
        AppendCase{"before a NUL, which stays with what follows it", kRowA + std::string("\0", 1) + "tail", kBlankNamed,
                   kRowA + "  N||9||1||n\r\n" + std::string("\0", 1) + "tail"},
        AppendCase{"before a Ctrl-Z that cut a line",
                   "A||1||2||x\x1A"
                   "tail",
                   kBlankNamed,
                   "A||1||2||x\r\n  N||9||1||n\r\n\x1A"
                   "tail"},
        AppendCase{"a NUL at the start: the rows come first, trimmed", std::string("\0", 1) + "tail", kBlankNamed,
                   "N||9||1||n\r\n" + std::string("\0", 1) + "tail"},
        AppendCase{"no rows: the bytes as they were", "note", {}, "note"}),
    caseName<AppendCase>);

// ---- import and export as the buttons do them ----

class ListTransfer : public ::testing::Test {
 protected:
  // The two rows give a failed import something to damage and a successful one something to
  // replace.
  void SetUp() override {
    // The arguments are name, price, address, id, as in the list's columns and unlike a line of
    // the file: this row is exported as "old1||11||1||a".
    list.appendRow("old1", "1", "a", "11");
    list.appendRow("old2", "2", "b", "22");
  }
  std::vector<Fields> listFields() const { return fieldsOf(list.rows()); }
  // gtest builds a new fixture for each test, so the folder starts empty; counting its entries
  // relies on that.
  TempDir dir;
  ItemList list;
  RunLog log;
};

TEST_F(ListTransfer, UnreadableFileLeavesTheListAsItWas) {
  std::filesystem::create_directory(testing::fsPath(dir.file("folder.txt")));
  testing::writeFile(dir.file("locked.txt"), "A||1||2||x\r\n");
  std::filesystem::permissions(platform::pathFromUtf8(dir.file("locked.txt")), std::filesystem::perms::none);
  std::vector<std::string> paths = {dir.file("missing.txt"), dir.file("folder.txt")};
  // Root reads it anyway; Windows has no such bits (its read-only mark still lets a file be read).
  if (!files::readAll(dir.file("locked.txt"))) paths.push_back(dir.file("locked.txt"));
  // Taken once before the loop: each failed import has to leave this same state, whichever path
  // failed before it.
  const auto before = listFields();
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    const auto r = listfile::importIntoList(path, list, &log);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.title, "提示");
    EXPECT_NE(r.message.find(path), std::string::npos);
    EXPECT_EQ(r.message.find("成功"), std::string::npos);
    EXPECT_EQ(listFields(), before);
  }
}

TEST_F(ListTransfer, ImportReplacesTheListAndCountsSkippedLines) {
  testing::writeFile(dir.file("ok.txt"), "A||12||9.90||addrA\r\nB||34||||addrB\r\n");
  auto r = listfile::importIntoList(dir.file("ok.txt"), list, &log);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.title, "温馨提示：");
  EXPECT_EQ(r.message, "已经成功导入宝贝列表！");
  // List columns: name 0, price 1, address 2, id 3.
  EXPECT_EQ(list.cellText(1, 0), "B");
  EXPECT_EQ(list.cellText(1, 1), "");
  EXPECT_EQ(list.cellText(1, 2), "addrB");
  EXPECT_EQ(list.cellText(1, 3), "34");
  EXPECT_EQ(list.countText(), "2");
  EXPECT_TRUE(log.text().empty());

  // The first line has three fields. "C||" has one, as its empty last field is dropped. Together
  // they are the two skipped lines of the message.
  testing::writeFile(dir.file("some.txt"), "A||1||2\r\nB||3||4||y\r\nC||\r\n");
  r = listfile::importIntoList(dir.file("some.txt"), list, &log);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.message, "已经成功导入宝贝列表！\n有 2 行不是“名称||ID||价格||地址”四个字段，已跳过。");
  EXPECT_EQ(listFields(), (std::vector<Fields>{{"B", "3", "4", "y"}}));

  // An empty file is a valid list without rows, so the import succeeds and clears the list, unlike
  // a file that cannot be read.
  testing::writeFile(dir.file("empty.txt"), "");
  r = listfile::importIntoList(dir.file("empty.txt"), list, &log);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, "已经成功导入宝贝列表！");
  EXPECT_EQ(list.rowCount(), 0);
  EXPECT_EQ(list.countText(), "0");
}

TEST_F(ListTransfer, Utf8FileIsReadAsGbkWithAWarningInTheLog) {
  testing::writeFile(dir.file("utf8.txt"), kNihaoUtf8 + "||1||2||x\r\n");
  // The UTF-8 flag is a warning only: the import still succeeds and the row is taken.
  const auto r = listfile::importIntoList(dir.file("utf8.txt"), list, &log);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.looksLikeUtf8);
  EXPECT_EQ(list.rowCount(), 1);
  EXPECT_NE(log.text().find("UTF-8"), std::string::npos);
}

TEST_F(ListTransfer, ExportReportsWhatItChangedAndWhatFailed) {
  // The separator in this name is the one field the export has to change; it is written as "x y".
  list.appendRow("x||y", "3", "c", "33");
  const std::string path = dir.file("out.txt");
  auto r = listfile::exportListFile(path, list.rows());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.title, "信息：");
  EXPECT_EQ(r.changedFields, 1u);
  // rfind with position 0 matches only at the start, so this checks how the message begins and
  // leaves the rest open.
  EXPECT_EQ(r.message.rfind("宝贝列表已经成功导出！\n有 1 个字段", 0), 0u);
  EXPECT_EQ(testing::readFile(path), "old1||11||1||a\r\nold2||22||2||b\r\nx y||33||3||c\r\n");

  // A path that cannot be written: no success message, nothing left behind.
  std::filesystem::create_directory(testing::fsPath(dir.file("taken")));
  r = listfile::exportListFile(dir.file("taken"), list.rows());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.title, "提示");
  EXPECT_EQ(r.message.find("成功"), std::string::npos);
  r = listfile::exportListFile(dir.file("no/such/folder/out.txt"), list.rows());
  EXPECT_FALSE(r.ok);
  // The count also shows that the failed export did not create the missing parent folders.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u);  // out.txt and the folder
}

// A temporary's name carries the id of the process that wrote it, and that decides its fate: a
// file of an ended process can no longer be finished and is removed, one of a running process may
// still be in use and stays.
TEST_F(ListTransfer, ExportRemovesTemporariesAKilledExportLeft) {
  const std::string stale = dir.file("out.txt.tmp" + std::to_string(testing::endedProcessId()) + "_0");
  // The test's own process is certain to be running, so its id plays the part of an export still
  // under way.
  const std::string ours = dir.file("out.txt.tmp" + std::to_string(platform::processId()) + "_99");
  testing::writeFile(stale, "half");
  testing::writeFile(ours, "busy");
  ASSERT_TRUE(listfile::exportListFile(dir.file("out.txt"), list.rows()).ok);
  EXPECT_FALSE(std::filesystem::exists(testing::fsPath(stale)));
  EXPECT_TRUE(std::filesystem::exists(testing::fsPath(ours)));
}

}  // namespace
}  // namespace fenlio
