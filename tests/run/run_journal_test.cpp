// The run's journal on its own: what the writer puts down, what the reader
// takes back from whole, torn, damaged and hostile files, and what a journal
// means for a run over a given list.
#include "run/run_journal.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "base/md5.h"
#include "base/text.h"
#include "engine/data_package.h"
#include "engine/description_pictures.h"
#include "store/store.h"
#include "support/tempdir.h"
#include "support/test_system.h"

namespace fenlio::engine {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

// Has the shape a run gives pictures lying directly in the folder: 32 lowercase hex digits, then
// .tbi. The path table further down turns the same name away with capitals or with 31 digits.
const std::string kMain = std::string(32, 'a') + ".tbi";
// Well formed as a digest, so that a record using it is ignored for its path alone; a malformed
// digest is a case of its own.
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
    // The last character of the id becomes the last digit of both names: 1000001 gives 31 a's and
    // a 1. Ids used together in one test must therefore end in different digits, or their rows
    // would share these pictures.
    const std::string main = std::string(31, 'a') + id.substr(id.size() - 1) + ".tbi";
    const std::string prop = std::string(31, 'b') + id.substr(id.size() - 1) + ".tbi";
    ItemRecord record;
    record.title = name + " 标题";
    record.num_iid = id;
    // The entries take the bare 32 digits, so substr drops the .tbi that the file name on disk
    // carries.
    record.picture =
        mainPictureEntry(main.substr(0, 32), layout, 0) + propPictureEntry(prop.substr(0, 32), layout, "1627207:28341");
    // The same description picture goes into each row built here. The leftover tests rely on that
    // sharing: the file must stay as long as one standing row names it.
    record.desc = "<p><IMG src=\"\"" + fileReference(folder + "/" + kDesc) + "\"\"></p>";
    JournalRow r;
    r.id = id;
    r.name = name;
    r.price = "9.90";
    r.address = "http://item.example/" + id;
    r.settingsDigest = settings.digest();
    // The package row is kept in the package's GBK bytes while the name and the other list fields
    // stay UTF-8. That is why the record cases below break the two encodings separately.
    r.packageRow = text::utf8ToGbk(DataPackage::buildRow(record, layout, settings.mallItemHost));
    // Tests pick pictures by position: files[0] is the main picture, files[1] the property picture
    // and files[2], the last, the description picture. The digests are filled in by the loop
    // below.
    r.files = {{main, 4, ""}, {prop, 3, ""}, {kDesc, 5, ""}};
    for (JournalFile& f : r.files) {
      // The file on disk is f.size times the letter x, and the digest is taken over the same
      // bytes: size 4 means "xxxx". Size and digest therefore both hold until a test rewrites the
      // file.
      f.md5 = md5HexLower(std::string(f.size, 'x'));
      writeFile(folder + "/" + f.path, std::string(f.size, 'x'));
    }
    return r;
  }

  // Copies the four fields by which a list row and a journal row are matched, so the result fits r
  // exactly. The key takes no part in the match; tests use it to tell equal list rows apart.
  static ItemRow listRow(const JournalRow& r, std::uint64_t key) { return {r.name, r.price, r.address, r.id, key}; }

  // A journal at journalPath as the store writes it, with whatever rows and
  // intents are given (this run's settings unless told otherwise).
  void write(const std::vector<JournalRow>& rows, const std::vector<std::string>& intents = {},
             const std::string& program = journalProgramVersion()) const {
    std::string error;
    auto writer = store::JournalWriter::create(journalPath, {program, settings.fields(), rows, intents}, &error);
    ASSERT_TRUE(writer) << error;
  }

  // The journal's file with one byte changed.
  void alter(std::size_t at, char to) const {
    std::string bytes = readFile(journalPath);
    ASSERT_LT(at, bytes.size());
    bytes[at] = to;
    writeFile(journalPath, bytes);
  }

  RunJournal::Options options(RunJournal::Use use = RunJournal::Use::Continue) const {
    RunJournal::Options o;
    o.path = journalPath;
    o.settings = settings;
    o.use = use;
    return o;
  }

  static std::set<std::string> namesIn(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(testing::fsPath(dir))) names.insert(e.path().filename().string());
    return names;
  }

  // Must stay ahead of journalPath: members are initialized in the order of declaration, and
  // journalPath's initializer already calls temp.file().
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
  two.failedPictures = 3;
  // Two of them named: a main picture, and a description picture that was to go nowhere.
  two.failures = {{"http://img.example/a.jpg", two.files[0].path, "HTTP 500"},
                  {"http://img.example/图.jpg", "", "内容为空"}};
  journal->noteIntent(folder + "/" + one.files[0].path);
  EXPECT_TRUE(journal->addRow(one));
  journal->noteIntent(folder + "/" + kDesc);
  journal->noteIntent(folder + "/../outside.tbi");  // not a picture of the folder: not noted
  EXPECT_TRUE(journal->addRow(two));

  // Read while it is open, as another program would, and once it is closed.
  for (const bool open : {true, false}) {
    SCOPED_TRACE(open ? "open" : "closed");
    if (!open) journal->close();
    const JournalContents c = readJournalFile(journalPath);
    EXPECT_EQ(c.problem, JournalProblem::None);
    EXPECT_EQ(c.rows, (std::vector<JournalRow>{one, two}));
    EXPECT_EQ(c.intents, (std::vector<std::string>{one.files[0].path, kDesc}));
    EXPECT_EQ(c.settings, settings.fields());
    EXPECT_EQ(c.programVersion, journalProgramVersion());
    EXPECT_TRUE(c.notes.empty());
  }
  // Closed, it is one file, and reading it leaves none beside it.
  EXPECT_FALSE(fs::exists(testing::fsPath(journalPath + "-wal")));
  EXPECT_FALSE(fs::exists(testing::fsPath(journalPath + "-shm")));
  EXPECT_FALSE(journal->addRow(row("1000003", "三号"))) << "nothing is written once closed";
  EXPECT_EQ(readJournalFile(journalPath).rows.size(), 2u);
  EXPECT_FALSE(journal->takeFailure());
}

TEST_F(JournalTest, AnswersKeptAtAStopStandForListRowsNotTakenAndAreCheckedByTheirDigest) {
  const JournalRow done = row("1000001", "做完的");
  JournalState state;
  auto journal = RunJournal::open(options(), {}, state);
  ASSERT_TRUE(journal && journal->addRow(done));
  // One for the row done meanwhile, one for a row still to do, one for a row
  // the list no longer holds.
  const JournalAnswer again{done.id, done.name, done.price, done.address, "<item_get_response>A</item_get_response>"};
  const JournalAnswer waiting{"1000002", "等着的", "9.90", "http://item.example/1000002",
                              "<item_get_response>KEPT-ANSWER</item_get_response>"};
  const JournalAnswer gone{"1000003", "不在了", "9.90", "http://item.example/1000003", "<x/>"};
  ASSERT_TRUE(journal->keepAnswers({again, waiting, gone}));
  journal->close();
  EXPECT_FALSE(journal->keepAnswers({waiting})) << "nothing is written once closed";
  EXPECT_EQ(readJournalFile(journalPath).answers, (std::vector<JournalAnswer>{again, waiting, gone}));

  const std::vector<ItemRow> rows = {listRow(done, 21), {waiting.name, waiting.price, waiting.address, waiting.id, 22}};
  JournalState continued;
  auto next = RunJournal::open(options(), rows, continued);
  ASSERT_TRUE(next);
  EXPECT_EQ(continued.reusable, 1);
  EXPECT_EQ(continued.keptAnswers, 1);
  EXPECT_EQ(next->keptAnswers(), (std::map<std::uint64_t, std::string>{{22, waiting.body}}));
  next->close();
  // Written anew with the answer still unused, in case this run too is stopped.
  EXPECT_EQ(readJournalFile(journalPath).answers, std::vector<JournalAnswer>{waiting});

  const std::string bytes = readFile(journalPath);
  const std::size_t at = bytes.find("KEPT-ANSWER");
  ASSERT_NE(at, std::string::npos);
  alter(at, 'X');
  const JournalContents c = readJournalFile(journalPath);
  EXPECT_EQ(c.problem, JournalProblem::Damaged);
  EXPECT_TRUE(c.answers.empty());
  ASSERT_EQ(c.notes.size(), 1u);
  EXPECT_NE(c.notes[0].find("宝贝 1000002 保存的接口回答与它的校验值不符"), std::string::npos) << c.notes[0];
}

TEST_F(JournalTest, ACommitCutShortIsIgnoredWherePowerFailed) {
  const JournalRow one = row("1000001", "一号");
  const JournalRow two = row("1000002", "二号");
  JournalState state;
  auto journal = RunJournal::open(options(), {}, state);
  ASSERT_TRUE(journal && journal->addRow(one));
  // The files as a power cut leaves them: the database, and its WAL cut
  // anywhere inside the second row's commit (no shared memory file: the
  // machine started again).
  const std::string wal = journalPath + "-wal";
  const std::string database = readFile(journalPath);
  const auto before = static_cast<std::size_t>(fs::file_size(testing::fsPath(wal)));
  ASSERT_TRUE(journal->addRow(two));
  const std::string whole = readFile(wal);
  ASSERT_GT(whole.size(), before);
  const std::string copy = temp.file("cut.csv.journal");
  std::vector<std::size_t> cuts;
  for (std::size_t cut = before; cut + 1 < whole.size(); cut += 97) cuts.push_back(cut);
  cuts.push_back(whole.size() - 1);
  cuts.push_back(whole.size());
  for (const std::size_t cut : cuts) {
    SCOPED_TRACE(cut);
    writeFile(copy, database);
    writeFile(copy + "-wal", whole.substr(0, cut));
    fs::remove(testing::fsPath(copy + "-shm"));
    const JournalContents c = readJournalFile(copy);
    ASSERT_EQ(c.problem, JournalProblem::None) << (c.notes.empty() ? "" : c.notes[0]);
    EXPECT_EQ(c.rows, cut == whole.size() ? (std::vector<JournalRow>{one, two}) : std::vector<JournalRow>{one});
    EXPECT_TRUE(c.notes.empty());
  }
}

TEST_F(JournalTest, AKilledRunsJournalReadsBackWholeOnceItsWalWasStartedAgain) {
  // Past some fifty items the WAL is copied back into the database and
  // written again from its start, over what it held: a kill then leaves the
  // database, and a WAL whose later bytes are older commits.
  JournalState state;
  auto journal = RunJournal::open(options(), {}, state);
  ASSERT_TRUE(journal);
  const std::string wal = journalPath + "-wal";
  std::vector<JournalRow> rows;
  std::uintmax_t largest = 0;
  int sameSize = 0;
  for (int n = 0; n < 3000 && sameSize < 3; ++n) {
    rows.push_back(row(std::to_string(1000001 + n), "宝贝" + std::to_string(n)));
    ASSERT_TRUE(journal->addRow(rows.back()));
    const std::uintmax_t size = fs::file_size(testing::fsPath(wal));
    sameSize = size > largest ? 0 : sameSize + 1;
    largest = std::max(largest, size);
  }
  ASSERT_EQ(sameSize, 3) << "the WAL only grew";
  const std::string copy = temp.file("killed.csv.journal");
  writeFile(copy, readFile(journalPath));
  writeFile(copy + "-wal", readFile(wal));
  const JournalContents c = readJournalFile(copy);
  EXPECT_EQ(c.problem, JournalProblem::None) << (c.notes.empty() ? "" : c.notes[0]);
  EXPECT_EQ(c.rows.size(), rows.size());
  EXPECT_EQ(c.rows, rows);
}

TEST_F(JournalTest, ADamagedJournalIsRefusedWholeNeverHalfRead) {
  const std::vector<JournalRow> rows = {row("1000001", "一号"), row("1000002", "二号")};
  write(rows);
  const std::string bytes = readFile(journalPath);
  int refused = 0;
  // Byte 20 (the pages' reserved space) is read by SQLite's page check, whose
  // findings come in several lines.
  std::vector<std::size_t> places = {20};
  for (std::size_t at = 0; at < bytes.size(); at += 11) places.push_back(at);
  for (const std::size_t at : places) {
    SCOPED_TRACE(at);
    alter(at, static_cast<char>(bytes[at] ^ 0x24));
    const JournalContents c = readJournalFile(journalPath);
    writeFile(journalPath, bytes);
    // A byte SQLite never reads changes nothing; any other is refused, or
    // reads as a journal of other settings (whose rows the checks then
    // ignore, saying so) or of another program.
    if (c.problem != JournalProblem::None && c.problem != JournalProblem::OtherProgram) {
      ++refused;
      EXPECT_TRUE(c.rows.empty());
      EXPECT_FALSE(c.notes.empty());
      // A log line and a shop's line each: the cause is one line.
      for (const std::string& note : c.notes) {
        EXPECT_EQ(note.substr(0, note.size() - 2).find_first_of("\r\n"), std::string::npos) << note;
      }
      continue;
    }
    for (const JournalRow& r : c.rows) EXPECT_NE(std::find(rows.begin(), rows.end(), r), rows.end());
    if (c.rows != rows) {
      EXPECT_NE(c.settings, settings.fields());
      EXPECT_FALSE(c.notes.empty());
    }
  }
  EXPECT_GT(refused, 0);

  // A row's own bytes, which SQLite does not check, are checked by its digest.
  const std::string name = text::utf8ToGbk("一号 标题");
  const std::size_t at = bytes.find(name);
  ASSERT_NE(at, std::string::npos);
  alter(at, 'X');
  const JournalContents c = readJournalFile(journalPath);
  EXPECT_EQ(c.problem, JournalProblem::Damaged);
  EXPECT_TRUE(c.rows.empty());
  ASSERT_EQ(c.notes.size(), 1u);
  EXPECT_EQ(c.notes[0], "  断点记录 " + journalPath + " 已损坏（宝贝 1000001 的记录与它的校验值不符），不能使用\r\n");
}

TEST_F(JournalTest, ADamagedWalIsRefusedWholeRatherThanReadUpToTheDamage) {
  // As a killed run leaves it: the rows in the WAL, not yet in the database.
  JournalState state;
  auto journal = RunJournal::open(options(), {}, state);
  ASSERT_TRUE(journal);
  const std::vector<JournalRow> rows = {row("1000001", "一号"), row("1000002", "二号"), row("1000003", "三号")};
  for (const JournalRow& r : rows) ASSERT_TRUE(journal->addRow(r));
  const std::string database = readFile(journalPath);
  const std::string wal = readFile(journalPath + "-wal");
  ASSERT_GT(wal.size(), 32u);
  const std::string copy = temp.file("damaged.csv.journal");
  int refused = 0;
  for (std::size_t at = 0; at < wal.size(); at += 7) {
    SCOPED_TRACE(at);
    std::string damaged = wal;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x24);
    writeFile(copy, database);
    writeFile(copy + "-wal", damaged);
    fs::remove(testing::fsPath(copy + "-shm"));
    const JournalContents c = readJournalFile(copy);
    // Refused whole, or every row, or all but the last (a change inside the
    // last commit is a commit cut short); never rows up to the damage only.
    if (c.problem == JournalProblem::Damaged) {
      ++refused;
      EXPECT_TRUE(c.rows.empty());
      ASSERT_EQ(c.notes.size(), 1u);
      EXPECT_NE(c.notes[0].find("已损坏（预写日志 " + copy + "-wal "), std::string::npos) << c.notes[0];
      continue;
    }
    EXPECT_EQ(c.problem, JournalProblem::None) << (c.notes.empty() ? "" : c.notes[0]);
    if (c.rows != rows) {
      EXPECT_EQ(c.rows, std::vector<JournalRow>(rows.begin(), rows.end() - 1));
    }
  }
  EXPECT_GT(refused, 0);
}

TEST_F(JournalTest, RowsThatReadBackButProveNothingAreIgnoredOneByOne) {
  const JournalRow good = row("1000009", "好的");
  struct Case {
    std::string name;
    std::vector<JournalRow> rows;
    std::vector<std::string> intents;
  };
  auto with = [&](auto change) {
    JournalRow r = row("1000001", "一号");
    change(r);
    return std::vector<JournalRow>{r};
  };
  const std::vector<Case> cases = {
      {"invalid GBK", with([](JournalRow& r) { r.packageRow.insert(10, "\x81\x7F"); }), {}},
      {"a row of the other layout", with([&](JournalRow& r) {
         ItemRecord record;
         record.title = "x";
         record.num_iid = r.id;
         r.packageRow = text::utf8ToGbk(DataPackage::buildRow(record, 4, "h"));
       }),
       {}},
      {"half a row", with([](JournalRow& r) { r.packageRow.resize(r.packageRow.size() / 2); }), {}},
      {"another item's row", with([](JournalRow& r) { r.id = "1000002"; }), {}},
      {"a main picture it did not write", with([](JournalRow& r) { r.files.erase(r.files.begin()); }), {}},
      {"a description picture it did not write", with([](JournalRow& r) { r.files.pop_back(); }), {}},
      {"a description picture named longer than the one it wrote",
       with([](JournalRow& r) { r.packageRow = text::gbkReplaceAll(r.packageRow, ".jpg", ".jpg.x"); }), {}},
      {"a path out of the folder", with([](JournalRow& r) { r.files.push_back({"../" + kMain, 1, kAnyMd5}); }), {}},
      {"an absolute path", with([](JournalRow& r) { r.files.push_back({"/etc/passwd", 1, kAnyMd5}); }), {}},
      {"a folder climbing up",
       with([](JournalRow& r) { r.files.push_back({"../0123456789abcdef.jpg", 1, kAnyMd5}); }), {}},
      {"the same picture twice", with([](JournalRow& r) { r.files.push_back(r.files[0]); }), {}},
      {"invalid UTF-8 in the list row", with([](JournalRow& r) { r.name = "\xC3"; }), {}},
      {"no id", with([](JournalRow& r) { r.id.clear(); }), {}},
      {"a settings digest that is none", with([](JournalRow& r) { r.settingsDigest = "x"; }), {}},
      {"a picture digest that is none", with([](JournalRow& r) { r.files[0].md5 = "x"; }), {}},
      {"a count of failed pictures below zero", with([](JournalRow& r) { r.failedPictures = -1; }), {}},
      {"more failed pictures named than counted", with([](JournalRow& r) {
         r.failedPictures = 1;
         r.failures = {{"http://img.example/a.jpg", "", "HTTP 500"}, {"http://img.example/b.jpg", "", "HTTP 500"}};
       }),
       {}},
      {"a failed picture out of the folder", with([](JournalRow& r) {
         r.failedPictures = 1;
         r.failures = {{"http://img.example/a.jpg", "../" + kMain, "HTTP 500"}};
       }),
       {}},
      {"invalid UTF-8 in a failed picture's cause", with([](JournalRow& r) {
         r.failedPictures = 1;
         r.failures = {{"http://img.example/a.jpg", r.files[0].path, "\xC3"}};
       }),
       {}},
      {"an intent out of the folder", {}, {"../../etc/passwd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<JournalRow> rows = c.rows;
    rows.push_back(good);
    write(rows, c.intents);
    const JournalContents read = readJournalFile(journalPath);
    EXPECT_EQ(read.problem, JournalProblem::None);
    EXPECT_EQ(read.rows, std::vector<JournalRow>{good}) << "reading goes on after the row";
    EXPECT_TRUE(read.intents.empty());
    EXPECT_EQ(read.ignoredRecords, 1);
    ASSERT_EQ(read.notes.size(), 1u);
    EXPECT_NE(read.notes[0].find("已忽略"), std::string::npos) << read.notes[0];
  }
}

// The failed pictures a row names are held by the row's digest; a journal
// written before rows named them reads as it did, its rows naming none.
TEST_F(JournalTest, FailedPicturesAreHeldByTheRowsDigestAndJournalsWithoutThemStillRead) {
  JournalRow failed = row("1000001", "一号");
  failed.failedPictures = 1;
  failed.failures = {{"http://img.example/a.jpg", failed.files[0].path, "HTTP 500"}};
  JournalRow older = row("1000002", "二号");
  older.failedPictures = 1;
  // The journal's file changed behind the program's back; the rows it changed.
  const auto change = [&](const char* sql) {
    sqlite3* db = nullptr;
    int changed = -1;
    if (sqlite3_open(journalPath.c_str(), &db) == SQLITE_OK &&
        sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) {
      changed = sqlite3_changes(db);
    }
    EXPECT_GE(changed, 0) << sqlite3_errmsg(db);
    sqlite3_close(db);
    return changed;
  };

  write({failed, older});
  ASSERT_EQ(change("UPDATE failures SET cause = 'HTTP 404'"), 1);
  JournalContents read = readJournalFile(journalPath);
  EXPECT_EQ(read.problem, JournalProblem::Damaged);
  EXPECT_TRUE(read.rows.empty());

  write({failed, older});
  ASSERT_EQ(change("DELETE FROM failures"), 1);
  EXPECT_EQ(readJournalFile(journalPath).problem, JournalProblem::Damaged) << "a failure taken away";

  // As a journal of the earlier schema: no such table, rows that name none.
  write({older});
  ASSERT_GE(change("DROP TABLE failures"), 0);
  read = readJournalFile(journalPath);
  EXPECT_EQ(read.problem, JournalProblem::None);
  EXPECT_EQ(read.rows, std::vector<JournalRow>{older});
  const JournalState s = RunJournal::inspect(options(), {listRow(older, 1)});
  EXPECT_EQ(s.kind, JournalState::Kind::Usable);
  EXPECT_EQ(s.reusable, 1);

  // Continued, the journal is written anew with the table, and what it names
  // stays with the row it was taken for.
  write({failed});
  JournalState state;
  auto journal = RunJournal::open(options(), {listRow(failed, 1)}, state);
  ASSERT_TRUE(journal);
  ASSERT_EQ(journal->reused().size(), 1u);
  EXPECT_EQ(journal->reused()[0].row, failed);
  journal->close();
  EXPECT_EQ(readJournalFile(journalPath).rows, std::vector<JournalRow>{failed});
}

TEST_F(JournalTest, JournalsOfAnotherKindAreRefusedByName) {
  const JournalRow one = row("1000001", "一号");
  // Fields of the database's header: application_id at 68, user_version at 60.
  const auto journalWith = [&](std::size_t at, char value) {
    write({one});
    alter(at, value);
  };
  struct Case {
    std::string name;
    std::function<void()> make;
    JournalProblem problem;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"empty", [&] { writeFile(journalPath, ""); }, JournalProblem::NotAJournal, "不是断点记录"},
      {"a text file", [&] { writeFile(journalPath, "这不是运行记录\r\n"); }, JournalProblem::NotAJournal,
       "不是断点记录（不是SQLite数据库）"},
      {"the text format of earlier versions",
       [&] { writeFile(journalPath, "FJRH 0000002a " + std::string(32, '0') + "\n18:fenlio-run-journal1:24:3.19\n"); },
       JournalProblem::OldFormat, "是以前的版本用旧格式写的，本版本不读这种格式，不能使用"},
      {"the record",
       [&] {
         store::Error error;
         ASSERT_TRUE(store::Store::open(journalPath, &error)) << error.message;
       },
       JournalProblem::NotAJournal, "是另一个程序的SQLite数据库"},
      {"another application's database", [&] { journalWith(71, 'x'); }, JournalProblem::NotAJournal,
       "是另一个程序的SQLite数据库"},
      {"a newer format", [&] { journalWith(63, 4); }, JournalProblem::OtherFormat, "的格式版本是 4，本程序只读版本 3"},
      {"another program", [&] { write({one}, {}, "3.18"); }, JournalProblem::OtherProgram, "是程序版本 3.18 写的"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store::removeJournal(journalPath);
    c.make();
    const std::string bytes = readFile(journalPath);
    const std::set<std::string> before = namesIn(temp.path());
    const JournalContents read = readJournalFile(journalPath);
    EXPECT_EQ(read.problem, c.problem);
    if (c.problem != JournalProblem::OtherProgram) {
      EXPECT_TRUE(read.rows.empty());
    }
    ASSERT_FALSE(read.notes.empty());
    EXPECT_NE(read.notes[0].find(journalPath), std::string::npos) << read.notes[0];
    EXPECT_NE(read.notes[0].find(c.said), std::string::npos) << read.notes[0];
    const JournalState s = RunJournal::inspect(options(), {listRow(one, 1)});
    EXPECT_EQ(s.kind, JournalState::Kind::Unusable);
    EXPECT_EQ(s.problem, c.problem);
    EXPECT_EQ(readFile(journalPath), bytes) << "reading changes nothing";
    // A WAL database opened even to read makes its side files beside it.
    EXPECT_EQ(namesIn(temp.path()), before) << "nothing is left beside it";
  }

  write({one, row("1000002", "二号")});
  JournalLimits small;
  small.maxFileBytes = 100;
  EXPECT_EQ(readJournalFile(journalPath, small).problem, JournalProblem::TooLarge);
  small = {};
  small.maxRows = 1;
  const JournalContents bounded = readJournalFile(journalPath, small);
  EXPECT_EQ(bounded.rows, std::vector<JournalRow>{one});
  ASSERT_EQ(bounded.notes.size(), 1u);
  EXPECT_NE(bounded.notes[0].find("中的宝贝超过 1 个，其余的已忽略"), std::string::npos) << bounded.notes[0];
}

TEST_F(JournalTest, AJournalThatCannotBeOpenedIsRefusedForItsCause) {
  write({row("1000001", "一号")});
  fs::permissions(testing::fsPath(journalPath), fs::perms::none);
  // Root reads it anyway; Windows has no such bits.
  if (testing::privileged() || readFile(journalPath).size() > 0) GTEST_SKIP() << "the file can be read here";
  const JournalContents c = readJournalFile(journalPath);
  fs::permissions(testing::fsPath(journalPath), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(c.problem, JournalProblem::Unreadable);
  ASSERT_FALSE(c.notes.empty());
  EXPECT_NE(c.notes[0].find("没有权限"), std::string::npos) << c.notes[0];
  EXPECT_EQ(c.notes[0].find("不是断点记录"), std::string::npos) << c.notes[0];

  // Starting fresh replaces it with one this run can write.
  fs::permissions(testing::fsPath(journalPath), fs::perms::none);
  JournalState state;
  auto journal = RunJournal::open(options(RunJournal::Use::Fresh), {}, state);
  ASSERT_TRUE(journal);
  EXPECT_TRUE(journal->writing());
  journal->close();
  EXPECT_EQ(readJournalFile(journalPath).problem, JournalProblem::None);
}

TEST_F(JournalTest, AHugeFileIsRefusedUnread) {
  write({});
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
  // Two shapes pass: 32 lowercase hex digits with .tbi in the folder itself, or exactly one
  // folder, then 16 hex digits, a dot and an ending. "./" is refused although it would stay inside
  // the folder, as are two folder levels, a backslash and a slash in the ending.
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
  write({taken, gone, changed, otherSettings, absent});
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
  write({r, r});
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
  write({taken, absent}, {unfinished, "链接/0123456789abcdef.jpg"});

  JournalState state;
  auto journal = RunJournal::open(options(), {listRow(taken, 1)}, state);
  ASSERT_TRUE(journal);
  ASSERT_EQ(journal->reused().size(), 1u);
  EXPECT_EQ(journal->reused()[0].row, taken);

  // The new file: this run's settings, the row taken, the rest as intents.
  JournalContents c = readJournalFile(journalPath);
  EXPECT_EQ(c.rows, std::vector<JournalRow>{taken});
  EXPECT_EQ(c.intents.size(), 4u) << "the absent row's two .tbi files, the unfinished one and the linked one";

  // This run: one item finished, one did not.
  const std::string stray = std::string(31, 'f') + "3.tbi";
  JournalRow copied = row("1000003", "新的");
  journal->noteIntent(folder + "/" + copied.files[0].path);
  journal->noteIntent(folder + "/" + stray);
  writeFile(folder + "/" + stray, "stray");
  ASSERT_TRUE(journal->addRow(copied));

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
  write({r});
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
  journal->close();

  // A killed run's journal, its last rows still in the WAL beside it: the
  // fresh journal takes none of them.
  journal = RunJournal::open(options(RunJournal::Use::Fresh), {}, state);
  ASSERT_TRUE(journal && journal->addRow(r));
  const std::string wal = readFile(journalPath + "-wal");
  ASSERT_FALSE(wal.empty());
  journal->close();
  writeFile(journalPath + "-wal", wal);
  ASSERT_EQ(readJournalFile(journalPath).rows, std::vector<JournalRow>{r});
  journal = RunJournal::open(options(RunJournal::Use::Fresh), {}, state);
  ASSERT_TRUE(journal);
  const JournalContents fresh = readJournalFile(journalPath);
  EXPECT_EQ(fresh.problem, JournalProblem::None);
  EXPECT_TRUE(fresh.rows.empty());
}

TEST_F(JournalTest, AJournalThatCannotBeWrittenLeavesTheRunWithoutOne) {
  fs::create_directory(testing::fsPath(journalPath));  // a folder where the journal goes
  JournalState state;
  auto journal = RunJournal::open(options(RunJournal::Use::Fresh), {}, state);
  ASSERT_TRUE(journal);
  EXPECT_FALSE(journal->writing());
  ASSERT_FALSE(state.notes.empty());
  EXPECT_NE(state.notes.back().find("无法"), std::string::npos) << state.notes.back();
  EXPECT_FALSE(journal->addRow(row("1000001", "一号")));  // nothing happens, nothing breaks
  // The folder is still there: nothing was discarded, and the notes say so.
  std::string notes;
  for (const std::string& n : state.notes) notes += n;
  EXPECT_EQ(notes.find("已丢弃"), std::string::npos) << notes;
  EXPECT_NE(notes.find("上次的断点记录 " + journalPath + " 也无法删除"), std::string::npos) << notes;
}

TEST_F(JournalTest, TheRollbackJournalOfAJournalKilledWhileItWasMadeGoesWithIt) {
  // SQLite keeps "-journal" beside the file while it is made or turned to
  // WAL: a run killed then leaves it, and a new journal must never meet it.
  const std::string rollback = journalPath + "-journal";
  const JournalRow r = row("1000001", "一号");
  JournalState state;
  for (const bool fresh : {false, true}) {
    SCOPED_TRACE(fresh ? "a fresh journal in its place" : "removed");
    write({r});
    writeFile(rollback, std::string(512, '\x01'));
    if (fresh) {
      auto journal = RunJournal::open(options(RunJournal::Use::Fresh), {}, state);
      ASSERT_TRUE(journal);
      journal->close();
      EXPECT_EQ(readJournalFile(journalPath).problem, JournalProblem::None);
    } else {
      std::string error;
      ASSERT_TRUE(RunJournal::remove(journalPath, &error)) << error;
      EXPECT_FALSE(fs::exists(testing::fsPath(journalPath)));
    }
    EXPECT_FALSE(fs::exists(testing::fsPath(rollback)));
  }
}

TEST_F(JournalTest, AJournalKilledWithARollbackJournalBesideItReadsAsBeforeThatMoment) {
  // A run killed inside a change in rollback mode (as when the file is
  // turned to WAL) leaves the changed pages and the rollback journal holding
  // the old ones: reading takes the old ones back instead of refusing the file.
  const JournalRow r = row("1000001", "一号");
  write({r});
  const std::string killed = temp.file("killed.csv.journal");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(journalPath.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA journal_mode=DELETE; PRAGMA cache_size=1; BEGIN;"
                         "UPDATE rows SET name = hex(zeroblob(2000)), package_row = hex(zeroblob(4000));",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  // The transaction is open, its pages already in the file: copy both as a kill would leave them.
  ASSERT_TRUE(fs::exists(testing::fsPath(journalPath + "-journal")));
  writeFile(killed, readFile(journalPath));
  writeFile(killed + "-journal", readFile(journalPath + "-journal"));
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  ASSERT_NE(readFile(killed), readFile(journalPath)) << "the copy holds the changed pages";

  const JournalContents c = readJournalFile(killed);
  EXPECT_EQ(c.problem, JournalProblem::None) << c.cause;
  EXPECT_EQ(c.rows, std::vector<JournalRow>{r});
  EXPECT_FALSE(fs::exists(testing::fsPath(killed + "-journal")));
}

}  // namespace
}  // namespace fenlio::engine
