// Stopped runs continued through the run object, as the window does it:
// Stop, then Start on the same package.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

#include "base/text.h"
#include "run/batch_run.h"
#include "engine/csv_reader.h"
#include "run/run_journal.h"
#include "run/request_log.h"
#include "sim/catalogue.h"
#include "support/simfixture.h"
#include "support/test_system.h"

namespace fenlio::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readFile;

// Each test stops a run part-way, looks at the journal it left through readJournalFile and
// runner->journalState, then starts again on the same package and compares the summary, the
// package and the simulator's request log. The list, the settings and the runner are shared by
// both runs, so the second start meets what the first one left and what the test changed in
// between.
class ResumeTest : public testing::SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    settings.load(temp().file("options.ini"));
    SettingsPage page = settings.page();
    page.downloadDescPictures = true;
    settings.setPage(page);
    // The delay keeps a run of eight items going long enough for a test that polls every 5 ms to
    // stop it before it finishes.
    sim().setLatencyMs(150);
    // The item whose title holds an apostrophe first.
    for (const int i : {8, 1, 2, 3, 4, 5, 6, 7}) {
      const std::string id = std::to_string(1000000 + i);
      list.appendRow("宝贝" + std::to_string(i), "9.90", "http://item.example/" + id, id);
    }
    web::CredentialList credentials;
    for (int i = 0; i < 2; ++i) {
      const sim::SimCredential c = sim::simCredential(i);
      credentials.push_back({c.appKey, c.appSecret});
    }
    runner = std::make_unique<BatchRunner>(list, log, settings, deployment(), credentials);
    runner->setFetchTimeout(10);
  }

  // Starts a run and stops it once `items` items are done (and `request`
  // was made, when given); waits until its last worker has gone.
  void stopAfter(int items, const std::string& request = {}) {
    // Without a request text the item count alone decides. With one, the whole log is searched,
    // including lines from before this run.
    auto asked = [&] {
      if (request.empty()) return true;
      for (const auto& line : sim().requestLog()) {
        if (line.find(request) != std::string::npos) return true;
      }
      return false;
    };
    ASSERT_EQ(runner->start(packagePath).kind, StartResult::Kind::Started);
    // Gives up after 3000 rounds of 5 ms, about 15 seconds at least, so a stuck run fails the
    // assertions below instead of hanging the test.
    for (int i = 0; i < 3000 && (runner->itemsDone() < items || !asked()); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_GE(runner->itemsDone(), items);
    ASSERT_TRUE(asked());
    // Stop returns while workers may still be finishing, so the journal is read at once and again
    // after they have gone: a late append would show as a difference.
    ASSERT_TRUE(runner->stop());
    // Nothing reaches the journal once Stop has returned.
    const std::string journalAtStop = readFile(journalPath);
    ASSERT_TRUE(runner->waitWorkers(60s));
    EXPECT_EQ(readFile(journalPath), journalAtStop);
    EXPECT_FALSE(fs::exists(testing::fsPath(packagePath)));
    // Every row the run wrote checks out.
    const JournalContents journal = readJournalFile(journalPath);
    EXPECT_EQ(journal.ignoredRecords, 0) << (journal.notes.empty() ? "" : journal.notes[0]);
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. If no summary
  // exists, a default one comes back and the caller's checks fail on it, with no empty optional
  // read.
  RunSummary runToEnd(const StartOptions& options = {}) {
    const StartResult started = runner->start(packagePath, options);
    EXPECT_EQ(started.kind, StartResult::Kind::Started) << started.message;
    EXPECT_TRUE(runner->waitIdle(120s));
    EXPECT_TRUE(runner->waitWorkers(60s));
    return runner->lastSummary().value_or(RunSummary{});
  }

  // Keeps the order of the journal's rows, which the first test compares with the order of the
  // package.
  std::vector<std::string> journalIds() const {
    std::vector<std::string> ids;
    for (const JournalRow& r : readJournalFile(journalPath).rows) ids.push_back(r.id);
    return ids;
  }

  // The item ids of the gateway calls from the log position `from` on.
  std::multiset<std::string> gatewayIds(std::size_t from) { return testing::gatewayItemIds(sim().requestLog(), from); }
  bool picturesAskedFor(const std::string& id, std::size_t from) {
    const auto lines = sim().requestLog();
    for (std::size_t i = from; i < lines.size(); ++i) {
      // The slashes on both sides make the id match as a whole path part, as in
      // /bao/uploaded/i2/1000001/T1kS2014b.png.
      if (lines[i].rfind("img", 0) == 0 && lines[i].find("/" + id + "/") != std::string::npos) return true;
    }
    return false;
  }

  // The ids of the package's rows, in its order.
  std::vector<std::string> packageIds() {
    std::vector<testing::CsvRecord> rows;
    EXPECT_TRUE(testing::readCsv(text::gbkToUtf8(readFile(packagePath)), rows));
    std::vector<std::string> ids;
    // The item rows start at the fourth record. A row without exactly 48 fields becomes "?", so
    // field 36 is not read from a short row and the caller's comparison of ids shows the bad row.
    for (std::size_t i = 3; i < rows.size(); ++i) ids.push_back(rows[i].size() == 48 ? rows[i][36] : "?");
    return ids;
  }

  // Every picture file in the folder is one the package names.
  void expectNoPictureLeftOver() {
    const std::string csv = text::gbkToUtf8(readFile(packagePath));
    const std::string folder = temp().file("package");
    for (const auto& e : fs::recursive_directory_iterator(testing::fsPath(folder))) {
      if (!e.is_regular_file()) continue;
      const std::string relative = e.path().string().substr(folder.size() + 1);
      // A file directly in the folder is looked up by the first 32 characters of its name, which
      // leaves out the extension. A file in a sub-folder is looked up by its whole relative path.
      const std::string named = relative.find('/') == std::string::npos ? relative.substr(0, 32) : relative;
      EXPECT_NE(csv.find(named), std::string::npos) << relative << " is named by no row";
    }
  }

  ItemList list;
  RunLog log;
  Settings settings;
  // Declared after the list, log and settings it is built with, so it is destroyed before them.
  std::unique_ptr<BatchRunner> runner;
  const std::string packagePath = temp().file("package.csv");
  // Built from packagePath, so it must stay declared after it: members are initialised in order of
  // declaration.
  const std::string journalPath = packagePath + ".journal";
};

TEST_F(ResumeTest, StopThenStartContinuesWithoutFetchingTheCopiedItemsAgain) {
  // An item held up in its pictures when Stop comes leaves a picture behind.
  sim().setItemFault("/bao/uploaded/i2/1000001/T1kS2014b.png", sim::Fault::Hang);
  runner->setFetchTimeout(8);
  // Waiting for the picture's request as well as three items makes sure that 1000001 has its
  // answer and is stuck on its picture when Stop comes.
  stopAfter(3, "T1kS2014b.png");
  const std::vector<std::string> journaled = journalIds();
  ASSERT_GE(journaled.size(), 3u);
  EXPECT_EQ(std::count(journaled.begin(), journaled.end(), "1000001"), 0);
  const JournalState state = runner->journalState(packagePath);
  EXPECT_EQ(state.kind, JournalState::Kind::Usable);
  // Nothing changed since the stop, so every row the journal proves can also be reused.
  EXPECT_EQ(state.provenRows, static_cast<int>(journaled.size()));
  EXPECT_EQ(state.reusable, static_cast<int>(journaled.size()));

  // The answer of the item held up in its pictures had come back: kept.
  // An item that reached the journal as Stop came may have its answer kept
  // too; the row is what counts for it.
  std::set<std::string> kept;
  for (const JournalAnswer& a : readJournalFile(journalPath).answers) {
    if (std::count(journaled.begin(), journaled.end(), a.id) == 0) kept.insert(a.id);
  }
  EXPECT_EQ(kept.count("1000001"), 1u);
  EXPECT_EQ(state.keptAnswers, static_cast<int>(kept.size()));

  sim().setItemFault("/bao/uploaded/i2/1000001/T1kS2014b.png", sim::Fault::None);
  // Taken after stopAfter has waited for the workers, so the stopped run's requests lie before
  // this position.
  const std::size_t from = sim().requestLog().size();
  const RunSummary s = runToEnd();
  EXPECT_TRUE(s.packageWritten) << s.error;
  // The total and the copied count include the rows taken from the journal, not just the items
  // fetched now.
  EXPECT_EQ(s.total, 8);
  EXPECT_EQ(s.copied, 8);
  EXPECT_EQ(s.fromJournal, static_cast<int>(journaled.size()));
  // Only the items the journal did not hold were asked for, each once; not
  // those whose answer Stop kept.
  std::multiset<std::string> expected;
  // If the journal held 1000008, 1000002 and 1000003 and the answer of 1000001 was kept, 1000004
  // to 1000007 would be expected. Comparing multisets also catches an item asked for twice.
  for (int i = 1; i <= 8; ++i) {
    const std::string id = std::to_string(1000000 + i);
    if (std::count(journaled.begin(), journaled.end(), id) == 0 && kept.count(id) == 0) expected.insert(id);
  }
  EXPECT_EQ(gatewayIds(from), expected);
  for (const std::string& id : journaled) EXPECT_FALSE(picturesAskedFor(id, from)) << id;
  // The journal's rows first, as they were appended; then the others.
  const std::vector<std::string> ids = packageIds();
  ASSERT_EQ(ids.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + static_cast<long>(journaled.size())), journaled);
  // Eight rows and eight different ids: no item was written both from the journal and from a new
  // fetch.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 8u);
  EXPECT_EQ(list.rowCount(), 0);
  EXPECT_FALSE(fs::exists(testing::fsPath(journalPath)));
  expectNoPictureLeftOver();
  bool said = false;
  for (const auto& line : log.lines()) said = said || line.find("删除了未完成的宝贝留下的") != std::string::npos;
  EXPECT_TRUE(said) << "the picture of the item under way at Stop";
  // The report tells the journal's rows from those fetched now.
  ASSERT_FALSE(s.reportPath.empty());
  const std::string report = readFile(s.reportPath);
  for (int i = 1; i <= 8; ++i) {
    const std::string id = std::to_string(1000000 + i);
    const bool reused = std::count(journaled.begin(), journaled.end(), id) != 0;
    EXPECT_NE(report.find("\n" + id + ",", 0), std::string::npos) << id;
    const std::string result = reused ? ",取自断点记录,," : ",已复制,,";
    bool found = false;
    // An id can start several report lines, so each is tried until one carries the expected result
    // followed by an empty field.
    for (std::size_t at = report.find("\n" + id + ","); at != std::string::npos;
         at = report.find("\n" + id + ",", at + 1)) {
      // `at` is the line feed before the id: with it at 10 and the next carriage return at 50, the
      // line starts at 11 and is 39 characters long.
      const std::string line = report.substr(at + 1, report.find('\r', at) - at - 1);
      found = found || line.find(result) != std::string::npos;
    }
    EXPECT_TRUE(found) << id << "\n" << report;
  }
}

TEST_F(ResumeTest, AChangedSettingRefusesTheJournalUntilAFreshStart) {
  stopAfter(1);
  const std::string journalBytes = readFile(journalPath);
  SettingsPage page = settings.page();
  // Two settings change, and the journal state must name both, in this order.
  page.priceAdjust = true;
  page.price = "120";
  settings.setPage(page);

  const JournalState state = runner->journalState(packagePath);
  EXPECT_EQ(state.kind, JournalState::Kind::Unusable);
  EXPECT_EQ(state.problem, JournalProblem::OtherSettings);
  std::vector<std::string> keys;
  for (const auto& d : state.differences) keys.push_back(d.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"priceAdjust", "percentage"}));

  // Taken before the refused start, so the count of eight calls at the end covers both starts, and
  // the refused one must add none.
  const std::size_t from = sim().requestLog().size();
  const StartResult refused = runner->start(packagePath);
  EXPECT_EQ(refused.kind, StartResult::Kind::Refused);
  EXPECT_EQ(refused.reason, StartResult::Reason::Journal);
  EXPECT_NE(refused.message.find("价格调整"), std::string::npos) << refused.message;
  EXPECT_EQ(refused.journal.problem, JournalProblem::OtherSettings);
  EXPECT_EQ(sim().requestLog().size(), from);
  EXPECT_EQ(readFile(journalPath), journalBytes);
  // The stopped run had finished at least one item, yet all eight rows are still listed: a stopped
  // run takes nothing out of the list.
  EXPECT_EQ(list.rowCount(), 8);

  StartOptions fresh;
  fresh.journal = RunJournal::Use::Fresh;
  const RunSummary s = runToEnd(fresh);
  EXPECT_EQ(s.copied, 8);
  EXPECT_EQ(s.fromJournal, 0);
  EXPECT_EQ(gatewayIds(from).size(), 8u);
  expectNoPictureLeftOver();
}

TEST_F(ResumeTest, APackageThroughALinkedFolderNamesTheLinkAndItsJournalIsTakenUpThroughEither) {
  if (!testing::symbolicLinksAllowed()) GTEST_SKIP() << "a user cannot make symbolic links here";
  fs::create_directory(temp().file("real"));
  fs::create_directory_symlink(temp().file("real"), temp().file("link"));
  const std::string real = temp().file("real/p.csv");
  const std::string linked = temp().file("link/p.csv");
  // stopAfter works on packagePath, so the start, the wait and the stop are written out here for
  // the other path.
  ASSERT_EQ(runner->start(real).kind, StartResult::Kind::Started);
  for (int i = 0; i < 3000 && runner->itemsDone() < 2; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(runner->stop());
  ASSERT_TRUE(runner->waitWorkers(60s));
  const std::size_t journaled = readJournalFile(real + ".journal").rows.size();
  ASSERT_GE(journaled, 2u);

  // One folder, two names: the journal is this package's either way.
  const JournalState state = runner->journalState(linked);
  EXPECT_EQ(state.kind, JournalState::Kind::Usable) << journalProblemText(state);
  EXPECT_EQ(state.reusable, static_cast<int>(journaled));
  const StartResult started = runner->start(linked);
  ASSERT_EQ(started.kind, StartResult::Kind::Started) << started.message;
  ASSERT_TRUE(runner->waitIdle(120s));
  ASSERT_TRUE(runner->waitWorkers(60s));
  const RunSummary s = runner->lastSummary().value_or(RunSummary{});
  EXPECT_EQ(s.copied, 8);
  EXPECT_EQ(s.fromJournal, static_cast<int>(journaled));
  // The items fetched through the link name the folder as the seller did.
  const std::string csv = text::gbkToUtf8(readFile(linked));
  // Needs at least one item fetched in the second run, so the first must be stopped before all
  // eight are journaled.
  EXPECT_NE(csv.find("file://" + temp().file("link/p/")), std::string::npos) << temp().file("link/p/");
  EXPECT_EQ(s.pictureFolder, temp().file("link/p"));
}

TEST_F(ResumeTest, AnItemWhosePictureIsGoneIsFetchedAgain) {
  stopAfter(2);
  const JournalContents journal = readJournalFile(journalPath);
  ASSERT_GE(journal.rows.size(), 2u);
  // The second row is damaged and the first left whole, so the test can show that one is fetched
  // again and the other is not.
  const JournalRow& damaged = journal.rows[1];
  ASSERT_FALSE(damaged.files.empty());
  fs::remove(testing::fsPath(temp().file("package/" + damaged.files[0].path)));

  const JournalState state = runner->journalState(packagePath);
  EXPECT_EQ(state.kind, JournalState::Kind::Usable);
  EXPECT_EQ(state.picturesGone, 1);
  // With three rows in the journal and one picture removed, two stay reusable and the third item
  // goes back to being fetched.
  EXPECT_EQ(state.reusable, static_cast<int>(journal.rows.size()) - 1);

  const std::size_t from = sim().requestLog().size();
  const RunSummary s = runToEnd();
  EXPECT_EQ(s.copied, 8);
  EXPECT_EQ(s.fromJournal, static_cast<int>(journal.rows.size()) - 1);
  const auto asked = gatewayIds(from);
  EXPECT_EQ(asked.count(damaged.id), 1u);
  EXPECT_EQ(asked.count(journal.rows[0].id), 0u);
  expectNoPictureLeftOver();
}

TEST_F(ResumeTest, AJournalOfAnotherListIsReportedAndCanBeDiscarded) {
  stopAfter(1);
  // The new list shares no id with the journal, so every proven row counts as not in the list and
  // a plain start is refused.
  list.removeAll();
  list.appendRow("别的", "1.00", "http://item.example/1000010", "1000010");
  const JournalState state = runner->journalState(packagePath);
  EXPECT_EQ(state.problem, JournalProblem::NothingInList);
  EXPECT_EQ(state.notInList, state.provenRows);
  EXPECT_EQ(runner->start(packagePath).reason, StartResult::Reason::Journal);

  StartOptions fresh;
  fresh.journal = RunJournal::Use::Fresh;
  const RunSummary s = runToEnd(fresh);
  EXPECT_EQ(s.copied, 1);
  // The stopped run's pictures went with the discarded journal.
  expectNoPictureLeftOver();
}

}  // namespace
}  // namespace fenlio::engine
