// The run's journal on its own: what the writer puts down, what the reader
// takes back from whole, torn, altered and hostile files, and what a journal
// means for a run over a given list.
#include "run/run_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/md5.h"
#include "base/text.h"
#include "engine/data_package.h"
#include "engine/description_pictures.h"
#include "support/tempdir.h"
#include "support/test_system.h"

namespace fenlio::engine {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

const std::string kMain = std::string(32, 'a') + ".tbi";
const std::string kAnyMd5(32, '0');
const std::string kProp = std::string(31, 'b') + "c.tbi";
// A description folder holds what the title held: quotes and brackets too.
const std::string kDesc = "Levi's(标题)/0123456789abcdef.jpg";

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = temp.file("pkg");
    fs::create_directories(testing::fsPath(folder + "/" + kDesc.substr(0, kDesc.find('/'))));
    settings.layout = 5;
    settings.pictureFolder = folder;
    settings.itemHost = "item.example";
    settings.mallItemHost = "detail.example";
  }

  // A copied item as a run records it: its row names a main picture, a
  // sale-property picture and a description picture, all written on disk.
  JournalRow row(const std::string& id, const std::string& name, int layout = 5) {
    const std::string main = std::string(31, 'a') + id.substr(id.size() - 1) + ".tbi";
    const std::string prop = std::string(31, 'b') + id.substr(id.size() - 1) + ".tbi";
    ItemRecord record;
    record.title = name + " 标题";
    record.num_iid = id;
    record.picture =
        mainPictureEntry(main.substr(0, 32), layout, 0) + propPictureEntry(prop.substr(0, 32), layout, "1627207:28341");
    record.desc = "<p><IMG src=\"\"" + fileReference(folder + "/" + kDesc) + "\"\"></p>";
    JournalRow r;
    r.id = id;
    r.name = name;
    r.price = "9.90";
    r.address = "http://item.example/" + id;
    r.settingsDigest = settings.digest();
    r.packageRow = text::utf8ToGbk(DataPackage::buildRow(record, layout, settings.mallItemHost));
    r.files = {{main, 4, ""}, {prop, 3, ""}, {kDesc, 5, ""}};
    for (JournalFile& f : r.files) {
      f.md5 = md5HexLower(std::string(f.size, 'x'));
      writeFile(folder + "/" + f.path, std::string(f.size, 'x'));
    }
    return r;
  }

  static ItemRow listRow(const JournalRow& r, std::uint64_t key) { return {r.name, r.price, r.address, r.id, key}; }

  std::string header() const { return encodeJournalHeader(settings, journalProgramVersion()); }

  static JournalContents read(const std::string& bytes, const JournalLimits& limits = {}) {
    std::istringstream in(bytes);
    return readJournal(in, bytes.size(), "test.journal", limits);
  }

  RunJournal::Options options(RunJournal::Use use = RunJournal::Use::Continue) const {
    RunJournal::Options o;
    o.path = journalPath;
    o.settings = settings;
    o.use = use;
    return o;
  }

  testing::TempDir temp;
  std::string folder;
  std::string journalPath = temp.file("package.csv.journal");
  JournalSettings settings;
};

TEST_F(JournalTest, WhatTheWriterPutsDownReadsBackWhole) {
  JournalState state;
  auto journal = RunJournal::open(options(), {}, state);
  ASSERT_TRUE(journal);
  EXPECT_EQ(state.kind, JournalState::Kind::None);
  ASSERT_TRUE(journal->writing());
  const JournalRow one = row("1000001", "一号");
  JournalRow two = row("1000002", "二号, \"引号\"");
  two.lost = "😀";
  two.failedPictures = 2;
  journal->noteIntent(folder + "/" + one.files[0].path);
  journal->addRow(one);
  journal->noteIntent(folder + "/" + kDesc);
  journal->noteIntent(folder + "/../outside.tbi");  // not a picture of the folder: not noted
  journal->addRow(two);
  EXPECT_TRUE(journal->sync());
  journal->close();

  const JournalContents c = readJournalFile(journalPath);
  EXPECT_EQ(c.problem, JournalProblem::None);
  EXPECT_EQ(c.rows, (std::vector<JournalRow>{one, two}));
  EXPECT_EQ(c.intents, (std::vector<std::string>{one.files[0].path, kDesc}));
  EXPECT_EQ(c.settings, settings.fields());
  EXPECT_EQ(c.goodBytes, fs::file_size(testing::fsPath(journalPath)));
  EXPECT_EQ(c.ignoredBytes, 0u);
  EXPECT_TRUE(c.notes.empty());
  EXPECT_FALSE(journal->takeFailure());
}

TEST_F(JournalTest, ATornLastRecordIsIgnoredAtEveryByte) {
  const JournalRow one = row("1000001", "一号");
  const JournalRow two = row("1000002", "二号");
  const std::string whole = header() + encodeJournalRow(one);
  const std::string last = encodeJournalRow(two);
  for (std::size_t cut = 0; cut <= last.size(); ++cut) {
    const JournalContents c = read(whole + last.substr(0, cut));
    ASSERT_EQ(c.problem, JournalProblem::None) << cut;
    if (cut == last.size()) {
      EXPECT_EQ(c.rows, (std::vector<JournalRow>{one, two}));
      continue;
    }
    ASSERT_EQ(c.rows, std::vector<JournalRow>{one}) << cut;
    EXPECT_EQ(c.goodBytes, whole.size());
    EXPECT_EQ(c.ignoredBytes, cut);
    if (cut == 0) {
      EXPECT_TRUE(c.notes.empty());
    } else {
      // The user reads this line: a crash mid-write is no damage.
      EXPECT_EQ(c.notes, std::vector<std::string>{"  断点记录 test.journal 的最后 " + std::to_string(cut) +
                                                   " 字节不完整（写入时被中断），已忽略\r\n"})
          << cut;
    }
  }
}

TEST_F(JournalTest, AnAlteredByteEndsTheReadingWhereItStands) {
  const JournalRow one = row("1000001", "一号");
  const JournalRow two = row("1000002", "二号");
  const std::string head = header();
  const std::string first = encodeJournalRow(one);
  const std::string bytes = head + first + encodeJournalRow(two);
  for (std::size_t at = 0; at < head.size() + first.size(); ++at) {
    std::string altered = bytes;
    altered[at] = static_cast<char>(altered[at] ^ 0x04);
    const JournalContents c = read(altered);
    if (at < head.size()) {
      EXPECT_EQ(c.problem, JournalProblem::NotAJournal) << at;
    } else {
      EXPECT_EQ(c.problem, JournalProblem::None) << at;
      EXPECT_EQ(c.goodBytes, head.size()) << at;
      EXPECT_EQ(c.ignoredBytes, bytes.size() - head.size()) << at;
      const std::string damaged = "  断点记录 test.journal 从第 " + std::to_string(head.size()) + " 字节起已损坏，其后 " +
                                  std::to_string(bytes.size() - head.size()) + " 字节已忽略\r\n";
      // A length made larger reads as a record cut short; nothing can tell the
      // two apart there. Anywhere else the user is told of damage.
      const bool inLength = at >= head.size() + 5 && at < head.size() + 13;
      if (!inLength || c.notes.empty() || c.notes[0].find("写入时被中断") == std::string::npos) {
        EXPECT_EQ(c.notes, std::vector<std::string>{damaged}) << at;
      }
    }
    // Neither the altered row nor anything after it.
    EXPECT_TRUE(c.rows.empty()) << at;
  }
}

TEST_F(JournalTest, RecordsThatHoldButProveNothingAreIgnoredOneByOne) {
  const JournalRow good = row("1000009", "好的");
  struct Case {
    std::string name;
    std::string record;
  };
  auto with = [&](auto change) {
    JournalRow r = row("1000001", "一号");
    change(r);
    return encodeJournalRow(r);
  };
  const std::vector<Case> cases = {
      {"invalid GBK", with([](JournalRow& r) { r.packageRow.insert(10, "\x81\x7F"); })},
      {"a row of the other layout", with([&](JournalRow& r) {
         ItemRecord record;
         record.title = "x";
         record.num_iid = r.id;
         r.packageRow = text::utf8ToGbk(DataPackage::buildRow(record, 4, "h"));
       })},
      {"half a row", with([](JournalRow& r) { r.packageRow.resize(r.packageRow.size() / 2); })},
      {"another item's row", with([](JournalRow& r) { r.id = "1000002"; })},
      {"a main picture it did not write", with([](JournalRow& r) { r.files.erase(r.files.begin()); })},
      {"a description picture it did not write", with([](JournalRow& r) { r.files.pop_back(); })},
      {"a description picture named longer than the one it wrote",
       with([](JournalRow& r) { r.packageRow = text::gbkReplaceAll(r.packageRow, ".jpg", ".jpg.x"); })},
      {"a path out of the folder", with([](JournalRow& r) {
         r.files.push_back({"../" + kMain, 1, kAnyMd5});
       })},
      {"an absolute path", with([](JournalRow& r) {
         r.files.push_back({"/etc/passwd", 1, kAnyMd5});
       })},
      {"a folder climbing up", with([](JournalRow& r) {
         r.files.push_back({"../0123456789abcdef.jpg", 1, kAnyMd5});
       })},
      {"invalid UTF-8 in the list row", with([](JournalRow& r) { r.name = "\xC3"; })},
      {"no id", with([](JournalRow& r) { r.id.clear(); })},
      {"a settings digest that is none", with([](JournalRow& r) { r.settingsDigest = "x"; })},
      {"a picture digest that is none", with([](JournalRow& r) { r.files[0].md5 = "x"; })},
      {"fields missing", encodeJournalRecord('R', "7:1000001")},
      {"a count that is no number", encodeJournalRecord('R', "1:a1:b1:c1:d1:e1:f1:g1:x1:0")},
      {"more files than fields", encodeJournalRecord('R', "1:a1:b1:c1:d1:e1:f1:g1:01:5")},
      {"a field longer than the record", encodeJournalRecord('R', "99999:a")},
      {"an intent out of the folder", encodeJournalIntent("../../etc/passwd")},
      {"a second header", header()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JournalContents read = this->read(header() + c.record + encodeJournalRow(good));
    EXPECT_EQ(read.problem, JournalProblem::None);
    EXPECT_EQ(read.rows, std::vector<JournalRow>{good}) << "reading goes on after the record";
    EXPECT_TRUE(read.intents.empty());
    EXPECT_EQ(read.ignoredRecords, 1);
    ASSERT_EQ(read.notes.size(), 1u);
    EXPECT_NE(read.notes[0].find("已忽略"), std::string::npos) << read.notes[0];
  }
}

TEST_F(JournalTest, JournalsOfAnotherKindAreRefused) {
  JournalSettings other = settings;
  struct Case {
    std::string name;
    std::string bytes;
    JournalProblem problem;
  };
  const std::string rowRecord = encodeJournalRow(row("1000001", "一号"));
  const std::vector<Case> cases = {
      {"empty", "", JournalProblem::NotAJournal},
      {"a text file", "这不是运行记录\r\n", JournalProblem::NotAJournal},
      {"rows without a header", rowRecord, JournalProblem::NotAJournal},
      {"another magic", encodeJournalRecord('H', "5:other1:11:x"), JournalProblem::NotAJournal},
      // The first format, without the pictures' digests.
      {"another format", encodeJournalRecord('H', "18:fenlio-run-journal1:14:3.19"), JournalProblem::OtherFormat},
      {"another program", encodeJournalHeader(other, "3.18") + rowRecord, JournalProblem::OtherProgram},
      {"a header claiming 4 GB", "FJRH ffffffff " + std::string(32, '0') + "\n", JournalProblem::NotAJournal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JournalContents read = this->read(c.bytes);
    EXPECT_EQ(read.problem, c.problem);
    EXPECT_FALSE(read.notes.empty());
  }
  JournalLimits small;
  small.maxFileBytes = 100;
  EXPECT_EQ(read(header() + rowRecord, small).problem, JournalProblem::TooLarge);
  // A record longer than any row may be ends the reading without being read.
  small = {};
  small.maxRecordBytes = static_cast<std::uint32_t>(header().size());
  ASSERT_GT(rowRecord.size(), header().size() + 48);
  const JournalContents bounded = read(header() + rowRecord, small);
  EXPECT_TRUE(bounded.rows.empty());
  EXPECT_EQ(bounded.ignoredBytes, rowRecord.size());
}

TEST_F(JournalTest, AHugeFileIsRefusedUnread) {
  std::ofstream(testing::fsPath(journalPath), std::ios::binary) << header();
  fs::resize_file(testing::fsPath(journalPath), 600ull << 20);  // sparse: nothing is written
  const JournalContents c = readJournalFile(journalPath);
  EXPECT_EQ(c.problem, JournalProblem::TooLarge);
  EXPECT_TRUE(c.rows.empty());
  const JournalState s = RunJournal::inspect(options(), {});
  EXPECT_EQ(s.kind, JournalState::Kind::Unusable);
  EXPECT_EQ(s.problem, JournalProblem::TooLarge);
}

TEST_F(JournalTest, OnlyPathsARunWritesArePicturePaths) {
  struct Case {
    std::string path;
    bool ok;
  };
  const std::vector<Case> cases = {
      {kMain, true},
      {kDesc, true},
      {"abcd/0123456789abcdef.3C68746D6C.JPG", true},
      {"abcd/0123456789abcdef..JPG", true},
      {std::string(32, 'A') + ".tbi", false},
      {std::string(31, 'a') + ".tbi", false},
      {kMain + "/x", false},
      {"../" + kMain, false},
      {"./0123456789abcdef.jpg", false},
      {"../0123456789abcdef.jpg", false},
      {"/etc/0123456789abcdef.jpg", false},
      {"a/b/0123456789abcdef.jpg", false},
      {"abcd/0123456789abcdef.j/g", false},
      {"abcd/0123456789abcdef", false},
      {"ab\\cd/0123456789abcdef.jpg", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isJournalPicturePath(c.path), c.ok) << c.path;
}

TEST_F(JournalTest, SettingsThatCannotChangeARowDoNotSetJournalsApart) {
  JournalSettings a = settings;
  JournalSettings b = settings;
  b.percentage = "120";                  // the adjustment is off
  b.replacements[0] = {"", "anything"};  // no search text
  b.failurePolicy = 3;                   // no description pictures
  EXPECT_EQ(a.digest(), b.digest());
  b.priceAdjust = true;
  EXPECT_NE(a.digest(), b.digest());
  // Cutting long titles changes rows: a journal made without it is another.
  JournalSettings cut = settings;
  cut.fixTitle = true;
  EXPECT_NE(a.digest(), cut.digest());
}

TEST_F(JournalTest, WhatAJournalMeansForTheList) {
  const JournalRow taken = row("1000001", "取用");
  const JournalRow gone = row("1000002", "图片没了");
  const JournalRow changed = row("1000003", "图片变了");
  const JournalRow other = row("1000004", "其他设置");
  const JournalRow absent = row("1000005", "不在列表");
  JournalRow otherSettings = other;
  otherSettings.settingsDigest = std::string(32, '0');
  // Pictures the rows name: one deleted, one of another size.
  fs::remove(testing::fsPath(folder + "/" + gone.files[0].path));
  std::string bytes = header();
  for (const JournalRow* r : {&taken, &gone, &changed, static_cast<const JournalRow*>(&otherSettings), &absent})
    bytes += encodeJournalRow(*r);
  writeFile(journalPath, bytes);
  writeFile(folder + "/" + changed.files[1].path, std::string(99, 'x'));

  const std::vector<ItemRow> rows = {listRow(taken, 11),
                                     listRow(gone, 12),
                                     listRow(changed, 13),
                                     listRow(other, 14),
                                     {"另一个", "1", "u", "1000099", 15}};
  const JournalState s = RunJournal::inspect(options(), rows);
  EXPECT_EQ(s.kind, JournalState::Kind::Usable);
  EXPECT_EQ(s.provenRows, 5);
  EXPECT_EQ(s.inList, 4);
  std::string notes;
  for (const std::string& n : s.notes) notes += n;
  EXPECT_EQ(s.reusable, 1) << notes;
  EXPECT_EQ(s.picturesGone, 2);
  EXPECT_EQ(s.otherSettings, 1);
  EXPECT_EQ(s.notInList, 1);
  // A line for each row not taken, naming it and why.
  ASSERT_EQ(s.notes.size(), 4u);
  EXPECT_NE(s.notes[0].find("1000002"), std::string::npos);
  EXPECT_NE(s.notes[0].find("已不存在"), std::string::npos) << s.notes[0];
  EXPECT_NE(s.notes[1].find("大小已改变"), std::string::npos) << s.notes[1];
  EXPECT_NE(s.notes[2].find("其他设置"), std::string::npos) << s.notes[2];
  EXPECT_NE(s.notes[3].find("不在宝贝列表中"), std::string::npos) << s.notes[3];

  // A picture whose bytes changed in place, its size as it was.
  writeFile(folder + "/" + taken.files[2].path, std::string(taken.files[2].size, 'y'));
  const JournalState inPlace = RunJournal::inspect(options(), rows);
  EXPECT_EQ(inPlace.reusable, 0);
  EXPECT_EQ(inPlace.picturesGone, 3);
  ASSERT_FALSE(inPlace.notes.empty());
  EXPECT_NE(inPlace.notes[0].find("内容已改变"), std::string::npos) << inPlace.notes[0];
  writeFile(folder + "/" + taken.files[2].path, std::string(taken.files[2].size, 'x'));

  // The list row's identity is all four fields.
  std::vector<ItemRow> otherPrice = {listRow(taken, 11)};
  otherPrice[0].price = "10.00";
  const JournalState none = RunJournal::inspect(options(), otherPrice);
  EXPECT_EQ(none.kind, JournalState::Kind::Unusable);
  EXPECT_EQ(none.problem, JournalProblem::NothingInList);

  JournalSettings now = settings;
  now.layout = 4;
  now.priceAdjust = true;
  now.percentage = "110";
  now.mallItemHost = "detail.other";
  RunJournal::Options o = options();
  o.settings = now;
  const JournalState differs = RunJournal::inspect(o, rows);
  EXPECT_EQ(differs.problem, JournalProblem::OtherSettings);
  std::vector<std::string> keys;
  for (const auto& d : differs.differences) keys.push_back(d.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"layout", "priceAdjust", "percentage", "mallItemHost"}));
  EXPECT_EQ(differs.differences[0].journal, "5");
  EXPECT_EQ(differs.differences[0].now, "4");

  fs::remove(testing::fsPath(journalPath));
  EXPECT_EQ(RunJournal::inspect(options(), rows).kind, JournalState::Kind::None);
}

TEST_F(JournalTest, AnItemListedTwiceIsTakenTwice) {
  const JournalRow r = row("1000001", "同一个");
  writeFile(journalPath, header() + encodeJournalRow(r) + encodeJournalRow(r));
  JournalState state;
  auto journal = RunJournal::open(options(), {listRow(r, 7), listRow(r, 8), listRow(r, 9)}, state);
  ASSERT_TRUE(journal);
  ASSERT_EQ(journal->reused().size(), 2u);
  EXPECT_EQ(journal->reused()[0].key, 7u);
  EXPECT_EQ(journal->reused()[1].key, 8u);
}

TEST_F(JournalTest, ContinuingKeepsWhatIsTakenAndRemovesWhatNoRowNames) {
  const JournalRow taken = row("1000001", "取用");
  const JournalRow absent = row("1000002", "不在列表");
  const std::string unfinished = std::string(31, 'd') + "1.tbi";
  writeFile(folder + "/" + unfinished, "half");
  writeFile(folder + "/" + std::string(32, 'e') + ".tbi", "not the journal's");
  // A link where an unfinished picture was: never followed.
  fs::create_directory(testing::fsPath(temp.file("outside")));
  writeFile(temp.file("outside/0123456789abcdef.jpg"), "keep");
  if (testing::symbolicLinksAllowed()) {
    fs::create_directory_symlink(testing::fsPath(temp.file("outside")), testing::fsPath(folder + "/链接"));
  }
  writeFile(journalPath, header() + encodeJournalIntent(unfinished) + encodeJournalRow(taken) +
                             encodeJournalRow(absent) + encodeJournalIntent("链接/0123456789abcdef.jpg"));

  JournalState state;
  auto journal = RunJournal::open(options(), {listRow(taken, 1)}, state);
  ASSERT_TRUE(journal);
  ASSERT_EQ(journal->reused().size(), 1u);
  EXPECT_EQ(journal->reused()[0].row, taken);

  // The new file: this run's header, the row taken, the rest as intents.
  JournalContents c = readJournalFile(journalPath);
  EXPECT_EQ(c.rows, std::vector<JournalRow>{taken});
  EXPECT_EQ(c.intents.size(), 4u) << "the absent row's two .tbi files, the unfinished one and the linked one";

  // This run: one item finished, one did not.
  const std::string stray = std::string(31, 'f') + "3.tbi";
  JournalRow copied = row("1000003", "新的");
  journal->noteIntent(folder + "/" + copied.files[0].path);
  journal->noteIntent(folder + "/" + stray);
  writeFile(folder + "/" + stray, "stray");
  journal->addRow(copied);
  ASSERT_TRUE(journal->sync());

  const std::vector<std::string> lines = journal->removeLeftovers();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("删除了未完成的宝贝留下的 4 张图片"), std::string::npos) << lines[0];
  for (const JournalFile& f : taken.files) EXPECT_TRUE(fs::exists(testing::fsPath(folder + "/" + f.path))) << f.path;
  for (const JournalFile& f : copied.files) EXPECT_TRUE(fs::exists(testing::fsPath(folder + "/" + f.path))) << f.path;
  EXPECT_TRUE(fs::exists(testing::fsPath(folder + "/" + kDesc))) << "shared with a row that stands";
  EXPECT_FALSE(fs::exists(testing::fsPath(folder + "/" + absent.files[0].path)));
  EXPECT_FALSE(fs::exists(testing::fsPath(folder + "/" + absent.files[1].path)));
  EXPECT_FALSE(fs::exists(testing::fsPath(folder + "/" + unfinished)));
  EXPECT_FALSE(fs::exists(testing::fsPath(folder + "/" + stray)));
  EXPECT_TRUE(fs::exists(testing::fsPath(folder + "/" + std::string(32, 'e') + ".tbi")));
  EXPECT_EQ(readFile(temp.file("outside/0123456789abcdef.jpg")), "keep");
}

TEST_F(JournalTest, StartingFreshDiscardsTheRowsButNotWhatTheyKnowOfPictures) {
  const JournalRow r = row("1000001", "旧的");
  writeFile(journalPath, header() + encodeJournalRow(r));
  JournalState state;
  auto journal = RunJournal::open(options(RunJournal::Use::Fresh), {listRow(r, 1)}, state);
  ASSERT_TRUE(journal);
  EXPECT_TRUE(journal->reused().empty());
  const JournalContents c = readJournalFile(journalPath);
  EXPECT_TRUE(c.rows.empty());
  EXPECT_EQ(c.intents.size(), r.files.size());
  // Once the new package stands, the old pictures go.
  journal->removeLeftovers();
  for (const JournalFile& f : r.files) EXPECT_FALSE(fs::exists(testing::fsPath(folder + "/" + f.path))) << f.path;

  // Garbage at the journal's place is discarded too, and with it nothing else.
  writeFile(journalPath, "我自己的文件");
  journal = RunJournal::open(options(RunJournal::Use::Continue), {}, state);
  EXPECT_FALSE(journal);
  EXPECT_EQ(state.problem, JournalProblem::NotAJournal);
  EXPECT_EQ(readFile(journalPath), "我自己的文件");
  journal = RunJournal::open(options(RunJournal::Use::Fresh), {}, state);
  ASSERT_TRUE(journal);
  EXPECT_EQ(readJournalFile(journalPath).problem, JournalProblem::None);
}

TEST_F(JournalTest, AJournalThatCannotBeWrittenLeavesTheRunWithoutOne) {
  fs::create_directory(testing::fsPath(journalPath));  // a folder where the journal goes
  JournalState state;
  auto journal = RunJournal::open(options(RunJournal::Use::Fresh), {}, state);
  ASSERT_TRUE(journal);
  EXPECT_FALSE(journal->writing());
  ASSERT_FALSE(state.notes.empty());
  EXPECT_NE(state.notes.back().find("无法"), std::string::npos) << state.notes.back();
  journal->addRow(row("1000001", "一号"));  // nothing happens, nothing breaks
  EXPECT_FALSE(journal->sync());
}

}  // namespace
}  // namespace fenlio::engine
