// Whole generation runs against the in-process simulator: the gateway with
// its catalogue and faults, the picture servers, and the run's controls.
#include "run/batch_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "base/filesys.h"
#include "base/text.h"
#include "engine/data_package.h"
#include "engine/description_pictures.h"
#include "platform/process.h"
#include "sim/catalogue.h"
#include "support/program_run.h"
#include "support/simfixture.h"
#include "support/test_system.h"
#include "web/fetcher.h"

namespace fenlio::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readFile;
using testing::writeFile;

struct Row {
  std::string name, id;
};

// Holds the list, log and settings that the runners work on. The handlers set in makeRunner
// capture the fixture, so a runner must not outlive it; the tests keep theirs in local variables,
// which go first.
class BatchRunTest : public testing::SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    settings.load(temp().file("options.ini"));  // no file: the defaults
  }

  // The number of pairs decides how many credentials the run can walk through. Tests that need a
  // hanging request to end soon lower the 10-second fetch time-out afterwards.
  std::unique_ptr<BatchRunner> makeRunner(int pairs = 2) {
    web::CredentialList credentials;
    for (int i = 0; i < pairs; ++i) {
      const sim::SimCredential c = sim::simCredential(i);
      credentials.push_back({c.appKey, c.appSecret});
    }
    auto runner = std::make_unique<BatchRunner>(list, log, settings, deployment(), credentials);
    runner->setFetchTimeout(10);
    runner->setFinishedHandler([this](const RunSummary&) { ++finishedCalls; });
    // Keeps the highest count seen, as workers may report out of order: a 5 arriving after a 6
    // must not lower it. When the exchange fails, seen is reloaded and the comparison is made
    // again.
    runner->setProgressHandler([this](int done, int) {
      int seen = lastProgress.load();
      while (done > seen && !lastProgress.compare_exchange_weak(seen, done)) {
      }
    });
    return runner;
  }

  // Replaces the whole list, so row positions start again from 0. The price is the same for each
  // row because the tests using this tell rows apart by name and ID.
  void fill(const std::vector<Row>& rows) {
    list.removeAll();
    for (const auto& r : rows) list.appendRow(r.name, "9.90", "http://item.example/" + r.id, r.id);
  }

  // Waits first for the run to finish and then for its workers to leave, so that files, log and
  // list are at rest when the test looks at them. Without a summary it returns an empty one, and
  // the caller's checks then fail instead of the program crashing.
  RunSummary runToEnd(BatchRunner& runner, const std::string& path) {
    const StartResult started = runner.start(path);
    EXPECT_EQ(started.kind, StartResult::Kind::Started) << started.message;
    EXPECT_TRUE(runner.waitIdle(60s));
    EXPECT_TRUE(runner.waitWorkers(60s));
    return runner.lastSummary().value_or(RunSummary{});
  }

  std::vector<std::string> listIds() const {
    std::vector<std::string> ids;
    for (const auto& r : list.rows()) ids.push_back(r.id);
    return ids;
  }

  // The app keys of the gateway calls so far, as credential positions from 0.
  std::vector<int> gatewayCalls() {
    std::vector<int> calls;
    // Picture requests do not start with "gw." and are passed over. The app key in a gateway line
    // is turned back into its position, so tests can compare the order in which credentials were
    // used.
    static const std::regex key("app_key=([0-9]+)");
    for (const auto& line : sim().requestLog()) {
      std::smatch m;
      if (line.rfind("gw.", 0) == 0 && std::regex_search(line, m, key)) {
        calls.push_back(sim::simCredentialIndex(m[1]));
      }
    }
    return calls;
  }

  // Searches the log of the whole test, earlier runs included, and counts a line once however
  // often the text occurs in it. Tests with several runs must allow for that or count from a mark.
  int countLines(const std::string& part) const {
    int n = 0;
    for (const auto& line : log.lines()) n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

  std::string package(const std::string& name) { return temp().path() + "/" + name; }
  // Packages are written in GBK; converting to UTF-8 lets tests compare with the literals in this
  // source.
  std::string packageText(const std::string& name) { return text::gbkToUtf8(readFile(package(name))); }

  // The error code turns a missing folder into an empty result instead of an exception. Subfolders
  // are not entered, so description pictures under "desc" stay out, and sorting removes the file
  // system's own order.
  static std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(testing::fsPath(dir), ec)) {
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  ItemList list;
  RunLog log;
  Settings settings;
  std::atomic<int> finishedCalls{0};
  std::atomic<int> lastProgress{0};
};

TEST_F(BatchRunTest, NormalRunCopiesWhatItCanAndLeavesTheFailedRows) {
  SettingsPage page = settings.page();
  page.downloadDescPictures = true;
  settings.setPage(page);
  // Nine rows: two have no ID and drop out at the start, two have IDs the catalogue does not know.
  // That leaves a total of 7, with 5 copied and 2 failed.
  fill({{"一号", "1000001"},
        {"无号", ""},
        {"二号", "1000002"},
        {"同名", "1000003"},
        {"又无号", ""},
        {"未知", "9999999"},
        {"五号", "1000005"},
        {"同名", "9999998"},
        {"七号", "1000007"}});
  // What the user had selected before the run stays unless it was copied.
  list.setSelection({5});
  // Position 5, counted from 0, is 未知, a row that will fail. It was selected before the run and
  // must still be in the list afterwards: being selected alone does not get a row removed.
  auto runner = makeRunner();
  const RunSummary s = runToEnd(*runner, package("pkg.csv"));

  EXPECT_EQ(s.total, 7);
  EXPECT_EQ(s.copied, 5);
  EXPECT_EQ(s.failed, 2);
  EXPECT_TRUE(s.packageWritten) << s.error;
  EXPECT_EQ(finishedCalls.load(), 1);
  EXPECT_EQ(lastProgress.load(), 7);
  EXPECT_FALSE(runner->running());
  // Rows with equal names are told apart: only the copied one left.
  EXPECT_EQ(listIds(), (std::vector<std::string>{"9999999", "9999998"}));
  EXPECT_EQ(list.rowAt(1).name, "同名");
  EXPECT_EQ(list.countText(), "2");

  const std::string csv = packageText("pkg.csv");
  EXPECT_EQ(csv.rfind(DataPackage::header(5), 0), 0u);
  std::size_t lines = 0;
  for (std::size_t p = csv.find("\r\n"); p != std::string::npos; p = csv.find("\r\n", p + 2)) ++lines;
  // Three lines belong to the header and one to each copied item. The count also shows that no
  // field carries a CR LF of its own into the file.
  EXPECT_EQ(lines, 3u + 5u);
  for (const char* id : {"1000001", "1000002", "1000003", "1000005", "1000007"}) {
    EXPECT_NE(csv.find("," + std::string(id) + ","), std::string::npos) << id;
  }
  // Description references point to local files now.
  EXPECT_NE(csv.find(fileReference(s.pictureFolder + "/")), std::string::npos);

  // Every main and sale-property picture of the copied items, none empty.
  const auto tbi = filesIn(s.pictureFolder);
  EXPECT_GE(tbi.size(), 5u);
  for (const auto& name : tbi) {
    // A name is 32 hex digits plus ".tbi", 36 characters in all.
    EXPECT_EQ(name.size(), 36u) << name;
    EXPECT_FALSE(readFile(s.pictureFolder + "/" + name).empty()) << name;
  }
  // Each picture entry in the CSV ends with "|;". Equal counts mean that no entry lacks its file
  // and no file lies there without an entry.
  std::size_t entries = 0;
  for (std::size_t p = csv.find("|;"); p != std::string::npos; p = csv.find("|;", p + 2)) ++entries;
  EXPECT_EQ(entries, tbi.size());

  EXPECT_EQ(countLines("  去除空ID宝贝【实际宝贝数量为7  个宝贝】\r\n"), 1);
  EXPECT_EQ(countLines("个宝贝 下载完成！成功： 5 失败：2 正在写文件...\r\n"), 1);
  EXPECT_EQ(countLines(" 文件写成功！\r\n"), 1);
  // The line end is part of the text searched for, so the closing line, which goes on with the
  // totals after the same words, is not counted. Failed items get a line too, hence 7.
  EXPECT_EQ(countLines("个宝贝 下载完成！\r\n"), 7);
}

TEST_F(BatchRunTest, SelectionGrowsWithTheCopiedRowsAndNeverHoldsAFailedOne) {
  // The run marks each copied row as it goes, so the user sees its progress
  // in the list: at every progress event the selection holds copied rows
  // only, never fewer than before, and all of them once every item is done.
  fill({{"一号", "1000001"}, {"未知", "9999999"}, {"二号", "1000002"}, {"三号", "1000003"}, {"又未知", "9999998"}});
  const std::set<std::string> copyable = {"1000001", "1000002", "1000003"};
  auto runner = makeRunner();
  // Progress events come from several workers, so the lock guards the vector as well as the order.
  std::mutex seenLock;
  std::vector<std::pair<int, std::set<std::string>>> seen;  // (done, selected ids)
  runner->setProgressHandler([&](int done, int) {
    // Read under the lock so that the record's order is the order of reading.
    std::lock_guard lock(seenLock);
    std::set<std::string> ids;
    for (int row : list.selectedRows()) ids.insert(list.rowAt(row).id);
    seen.emplace_back(done, std::move(ids));
  });
  const RunSummary s = runToEnd(*runner, package("pkg.csv"));
  ASSERT_EQ(s.copied, 3);
  ASSERT_EQ(s.failed, 2);

  std::lock_guard lock(seenLock);
  // One event for each item, failed ones included.
  ASSERT_EQ(seen.size(), 5u);
  std::size_t before = 0;
  for (const auto& [done, ids] : seen) {
    for (const auto& id : ids) EXPECT_TRUE(copyable.count(id)) << "failed row " << id << " selected at " << done;
    EXPECT_GE(ids.size(), before) << "selection shrank at " << done;
    before = ids.size();
  }
  // Looks for the event that reports 5 done instead of taking the last element, because an event
  // with a lower count may be recorded after it.
  const auto last = std::find_if(seen.begin(), seen.end(), [](const auto& e) { return e.first == 5; });
  ASSERT_NE(last, seen.end());
  EXPECT_EQ(last->second, copyable);
}

TEST_F(BatchRunTest, RetryRuleWalksTheCredentialsOnce) {
  struct Case {
    int pairs;
    std::vector<int> limited;  // credential positions answering an error
    std::vector<int> calls;    // positions used, in order
    bool copied;
  };
  // With every credential failing, a run makes one request more than it has pairs: two pairs give
  // positions 0, 1 and then 0 again. An answer ends the walk at once, as in the second case, where
  // position 2 succeeds on the third request.
  const std::vector<Case> cases = {
      {3, {}, {0}, true},
      {3, {0, 1}, {0, 1, 2}, true},   // errors on the first pairs, then an answer
      {1, {0}, {0, 0}, false},        // one credential gives two requests
      {2, {0, 1}, {0, 1, 0}, false},  // every pair fails: the last retry uses the first again
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("pairs " + std::to_string(c.pairs) + " limited " + std::to_string(c.limited.size()));
    // The simulator lives through all cases, so the faults of the case before must be cleared
    // first.
    for (int i = 0; i < 3; ++i) sim::setKeyFailing(sim(), sim::simCredential(i).appKey, false);
    for (int i : c.limited) sim::setKeyFailing(sim(), sim::simCredential(i).appKey, true);
    // Requests and log lines also pile up over the cases. The two marks let each case look only at
    // its own part.
    const std::size_t before = gatewayCalls().size();
    const std::size_t logBefore = log.lines().size();
    fill({{"一号", "1000001"}});
    auto runner = makeRunner(c.pairs);
    const RunSummary s = runToEnd(*runner, package("retry.csv"));
    const auto calls = gatewayCalls();
    EXPECT_EQ(std::vector<int>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()), c.calls);
    EXPECT_EQ(s.copied, c.copied ? 1 : 0);
    EXPECT_EQ(list.rowCount(), c.copied ? 0 : 1);
    const auto lines = log.lines();
    const std::vector<std::string> runLines(lines.begin() + static_cast<std::ptrdiff_t>(logBefore), lines.end());
    auto count = [&](const std::string& part) {
      return std::count_if(runLines.begin(), runLines.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    // Each request after the first is announced by one retry line, so there is one fewer than
    // there are calls. The closing failure line appears only when all pairs plus one have been
    // used up.
    EXPECT_EQ(count("  第1个宝贝下载失败！正在重试！\r\n"), static_cast<long>(c.calls.size()) - 1);
    EXPECT_EQ(count("个宝贝下载失败！####################请联系工具开始页下方的在线客服！\r\n"),
              static_cast<long>(c.calls.size()) == c.pairs + 1 ? 1 : 0);
    // An item that failed says so once, with the gateway's own words.
    EXPECT_EQ(count("第1个宝贝复制失败：一号（ID 1000001）  原因：网关错误 11 Insufficient isv permissions"), c.copied ? 0 : 1);
  }
}

TEST_F(BatchRunTest, BrokenGatewayAnswersFailTheirItemsWithoutRetries) {
  // 500 page, half an answer, malformed, empty body, and one that never comes.
  fill({{"好", "1000001"},
        {"500", "1000901"},
        {"半", "1000902"},
        {"坏", "1000903"},
        {"空", "1000904"},
        {"等", "1000906"}});
  auto runner = makeRunner();
  // One item never gets its answer; a one-second time-out keeps that from stretching the test to
  // the 10 seconds set in makeRunner.
  runner->setFetchTimeout(1);
  const auto started = std::chrono::steady_clock::now();
  const RunSummary s = runToEnd(*runner, package("faults.csv"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_EQ(s.copied, 1);
  EXPECT_EQ(s.failed, 5);
  EXPECT_TRUE(s.packageWritten);
  // Six items and six calls: unlike an error that the gateway itself reports, a broken or absent
  // answer is not tried again with another credential.
  EXPECT_EQ(gatewayCalls().size(), 6u);
  EXPECT_EQ(listIds(), (std::vector<std::string>{"1000901", "1000902", "1000903", "1000904", "1000906"}));
  // Each failed item is named once, with why.
  const std::vector<std::pair<std::string, std::string>> causes = {
      {"500（ID 1000901）", "回答中没有宝贝标题（HTTP 500）"},
      {"半（ID 1000902）", "回答无法读取"},
      {"坏（ID 1000903）", "回答无法读取"},
      {"空（ID 1000904）", "没有回答"},
      {"等（ID 1000906）", "没有回答：超时"},
  };
  for (const auto& [item, cause] : causes) {
    EXPECT_EQ(countLines("个宝贝复制失败：" + item + "  原因：" + cause), 1) << item;
  }
  EXPECT_EQ(countLines("个宝贝复制失败："), 5);
}

TEST_F(BatchRunTest, FailingPictureServersDoNotStopTheItem) {
  // Three main pictures fail in three ways: an empty body, an error page and no answer within the
  // one-second time-out. The item itself must still count as copied.
  sim().setItemFault("/bao/uploaded/i1/1000001/T1kS2014a.jpg", sim::Fault::Empty);
  sim().setItemFault("/bao/uploaded/i2/1000001/T1kS2014b.png", sim::Fault::Error500);
  sim().setItemFault("/bao/uploaded/i3/1000001/T1kS2014c.jpg", sim::Fault::Hang);
  fill({{"一号", "1000001"}});
  auto runner = makeRunner();
  runner->setFetchTimeout(1);
  const RunSummary s = runToEnd(*runner, package("pics.csv"));
  EXPECT_EQ(s.copied, 1);
  // Three main and two sale-property pictures: all listed, all written.
  const auto files = filesIn(s.pictureFolder);
  // A failed picture still gets its file, so that each entry in the package has one. Two files are
  // empty; the HTTP 500 picture is not among them, yet it is counted as failed below.
  EXPECT_EQ(files.size(), 5u);
  std::vector<std::size_t> sizes;
  for (const auto& f : files) sizes.push_back(readFile(s.pictureFolder + "/" + f).size());
  EXPECT_EQ(std::count(sizes.begin(), sizes.end(), 0u), 2);  // the empty body and the time-out
  const std::string csv = packageText("pics.csv");
  // The third main picture, number 2 counted from 0, timed out and is listed all the same.
  EXPECT_NE(csv.find(":1:2:|;"), std::string::npos);
  // None of it silent: each failed picture is named with its cause, and counted.
  EXPECT_EQ(s.failedPictures, 3);
  EXPECT_EQ(countLines("T1kS2014a.jpg  原因：内容为空"), 1);
  EXPECT_EQ(countLines("T1kS2014b.png  原因：HTTP 500"), 1);
  EXPECT_EQ(countLines("T1kS2014c.jpg  原因：超时"), 1);
  EXPECT_EQ(countLines(" 图片下载失败：3 张"), 1);
}

TEST_F(BatchRunTest, PlacesThatCannotTakeThePackageAreRefusedBeforeAnyRequest) {
  writeFile(package("blocked"), "a file where the folder should go");
  fs::create_directory(testing::fsPath(package("taken.csv")));  // a folder where the file should go
  struct Case {
    std::string path, named;
  };
  // The places fail for different reasons: a file where the picture folder belongs, a folder where
  // the package belongs, a parent folder that does not exist, and a name of 300 letters, longer
  // than common file systems allow.
  const std::vector<Case> cases = {
      {package("blocked.csv"), package("blocked")},
      {package("taken.csv"), package("taken.csv")},
      {package("missing/p.csv"), package("missing")},
      {package(std::string(300, 'x') + ".csv"), std::string(300, 'x')},
  };
  fill({{"一号", "1000001"}});
  auto runner = makeRunner();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const StartResult r = runner->start(c.path);
    EXPECT_EQ(r.kind, StartResult::Kind::Refused);
    EXPECT_EQ(r.reason, StartResult::Reason::PackagePath);
    // The message must name the very path that stands in the way, which for the first case is the
    // picture folder and not the package.
    EXPECT_NE(r.message.find(c.named), std::string::npos) << r.message;
  }
  // The refusal must have no side effects: nothing requested, the blocking file untouched and the
  // row still in the list.
  EXPECT_TRUE(gatewayCalls().empty());
  EXPECT_EQ(readFile(package("blocked")), "a file where the folder should go");
  EXPECT_EQ(listIds(), (std::vector<std::string>{"1000001"}));
}

TEST_F(BatchRunTest, PackageThatCannotBeWrittenAtTheEndKeepsEveryRow) {
  // The delay keeps the run busy long enough for the folder to be made after start has accepted
  // the path but before the package is written. Made earlier, it would lead to a refusal at start
  // instead.
  sim().setLatencyMs(300);
  fill({{"一号", "1000001"}, {"未知", "9999999"}});
  auto runner = makeRunner();
  ASSERT_EQ(runner->start(package("taken.csv")).kind, StartResult::Kind::Started);
  fs::create_directory(testing::fsPath(package("taken.csv")));  // the place is taken while the run goes on
  ASSERT_TRUE(runner->waitIdle(60s));
  const RunSummary s = runner->lastSummary().value_or(RunSummary{});
  EXPECT_FALSE(s.packageWritten);
  EXPECT_FALSE(s.error.empty());
  // Item 1000001 may have been fetched, but without a package its row must not be lost. The
  // selection that marks copied rows is cleared as well.
  EXPECT_EQ(listIds(), (std::vector<std::string>{"1000001", "9999999"}));
  EXPECT_TRUE(list.selectedRows().empty());
  EXPECT_EQ(countLines(" 文件写成功！"), 0);
  EXPECT_EQ(countLines("宝贝列表保持不变"), 1);
}

TEST_F(BatchRunTest, StopThenImmediateRestartSharesNothing) {
  // Answers take 400 ms and the stop comes after about 100, so the old workers are still inside
  // their requests when the list is refilled and the next run begins on the same runner.
  sim().setLatencyMs(400);
  fill({{"旧一", "1000001"}, {"旧二", "1000002"}, {"旧三", "1000003"}, {"旧四", "1000004"}, {"旧五", "1000005"}});
  auto runner = makeRunner();
  ASSERT_EQ(runner->start(package("old.csv")).kind, StartResult::Kind::Started);
  std::this_thread::sleep_for(100ms);  // every worker waits for its first answer
  ASSERT_TRUE(runner->stop());
  EXPECT_FALSE(runner->running());
  // Anything logged from here on belongs to the new run. An old worker would betray itself by an
  // old item's name or by "/5", the old total, where the new run counts to 3.
  const std::size_t stoppedAt = log.lines().size();

  sim().setLatencyMs(0);
  fill({{"新一", "1000010"}, {"新二", "1000011"}, {"新三", "1000012"}});
  const RunSummary s = runToEnd(*runner, package("new.csv"));
  EXPECT_EQ(s.total, 3);
  EXPECT_EQ(s.copied, 3);
  EXPECT_TRUE(list.rows().empty());

  const auto lines = log.lines();
  for (std::size_t i = stoppedAt; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].find("旧"), std::string::npos) << lines[i];
    EXPECT_EQ(lines[i].find("/5"), std::string::npos) << lines[i];
  }
  EXPECT_FALSE(fs::exists(testing::fsPath(package("old.csv"))));
  EXPECT_TRUE(filesIn(temp().path() + "/old").empty());
  const std::string csv = packageText("new.csv");
  EXPECT_EQ(csv.find("1000001"), std::string::npos);
  // Both runs share the handler; only the one that finished may call it.
  EXPECT_EQ(finishedCalls.load(), 1);
}

TEST_F(BatchRunTest, PicturesTogetherGiveThePackageOfPicturesOneAtATime) {
  SettingsPage page = settings.page();
  page.downloadDescPictures = true;
  settings.setPage(page);
  // What a package says once the run's own parts are set aside: its rows in
  // any order (workers finish in any order), ".tbi" names without the clock
  // in them, the picture folder without its name; and the pictures' bytes.
  const auto outcome = [&](bool together, const std::string& name) {
    // Both calls use the same items and differ only in the picture setting and the package name,
    // so any other difference in the result comes from the way pictures are fetched.
    fill({{"一号", "1000001"}, {"二号", "1000002"}, {"三号", "1000003"}, {"四号", "1000004"}, {"六号", "1000006"}});
    auto runner = makeRunner();
    runner->setPicturesTogether(together);
    const RunSummary s = runToEnd(*runner, package(name + ".csv"));
    EXPECT_TRUE(s.packageWritten);
    static const std::regex hash("[0-9a-f]{32}");
    // The folder goes first because its path holds the package's name, which differs between the
    // two runs. After that any run of 32 hex digits becomes H, which takes care of the picture
    // names.
    std::string csv = text::replaceAll(packageText(name + ".csv"), s.pictureFolder, "F");
    csv = std::regex_replace(csv, hash, "H");
    std::vector<std::string> rows;
    for (std::size_t at = 0, end; (end = csv.find("\r\n", at)) != std::string::npos; at = end + 2) {
      rows.push_back(csv.substr(at, end - at));
    }
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> pictures;
    // Goes into subfolders as well, because description pictures are switched on and are kept in
    // one of them.
    for (const auto& e : fs::recursive_directory_iterator(testing::fsPath(s.pictureFolder))) {
      if (e.is_regular_file()) pictures.push_back(readFile(e.path().string()));
    }
    std::sort(pictures.begin(), pictures.end());
    return std::make_pair(rows, pictures);
  };
  const auto alone = outcome(false, "alone");
  const auto together = outcome(true, "together");
  EXPECT_EQ(together.first, alone.first);
  EXPECT_EQ(together.second, alone.second);
  // Keeps the comparison from passing on two empty or nearly empty sets.
  EXPECT_GT(alone.second.size(), 10u);
}

TEST_F(BatchRunTest, PictureUnderWayWhenStoppedWritesNothing) {
  // One picture hangs until the three-second time-out, which gives the stop a wide window to
  // arrive while that request is open.
  sim().setItemFault("/bao/uploaded/i1/1000001/T1kS2014a.jpg", sim::Fault::Hang);
  fill({{"一号", "1000001"}});
  auto runner = makeRunner();
  runner->setFetchTimeout(3);
  ASSERT_EQ(runner->start(package("stop.csv")).kind, StartResult::Kind::Started);
  auto pictureAsked = [this] {
    for (const auto& l : sim().requestLog()) {
      if (l.find("T1kS2014a.jpg") != std::string::npos) return true;
    }
    return false;
  };
  // Stopping before the picture has been asked for would prove nothing, so the test waits up to 10
  // seconds for the request to show in the simulator's log.
  for (int i = 0; i < 1000 && !pictureAsked(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(pictureAsked());
  ASSERT_TRUE(runner->stop());
  const std::size_t stoppedAt = log.lines().size();
  ASSERT_TRUE(runner->waitWorkers(30s));
  // The item's other pictures went out together with the hanging one and
  // may stand whole; of the one under way nothing is left, not even a
  // temporary file or an empty stand-in.
  const auto left = filesIn(temp().path() + "/stop");
  // The item has five pictures and one of them hangs, so four is the most that can be there.
  EXPECT_LE(left.size(), 4u);
  for (const auto& f : left) {
    EXPECT_EQ(f.find(".part"), std::string::npos) << f;
    // A time-out in a run that goes on leaves an empty file for the picture. After a stop even
    // that must not be written.
    EXPECT_FALSE(readFile(temp().path() + "/stop/" + f).empty()) << f;
  }
  EXPECT_EQ(log.lines().size(), stoppedAt);
  EXPECT_TRUE(list.selectedRows().empty());
  EXPECT_FALSE(fs::exists(testing::fsPath(package("stop.csv"))));
}

TEST_F(BatchRunTest, LeftoversOfAKilledRunGoAndALiveRunsStay) {
  // A process number that no process has now.
  const std::string dead = std::to_string(testing::endedProcessId());
  // This test's own process is certainly running, so files bearing its number must count as
  // belonging to a live run.
  const std::string live = std::to_string(platform::processId());
  const std::string hash(32, 'a');
  fs::create_directories(testing::fsPath(package("left/desc")));
  // Leftovers carry the number of the process that wrote them: ".tmp" beside the package, ".part"
  // in the picture folder and in its "desc" subfolder.
  const std::vector<std::string> stale = {package("left.csv.tmp" + dead + "_0"),
                                          package("left/" + hash + ".tbi.part" + dead + "_7"),
                                          package("left/desc/0123456789abcdef.jpg.part" + dead + "_2")};
  // A live run's files, and other programs' temporaries in the same folders.
  const std::vector<std::string> kept = {package("left.csv.tmp" + live + "_999"),
                                         package("left/" + hash + ".tbi.part" + live + "_1"),
                                         package("left/c.tbi.partial"),
                                         package("left/desc/b.jpg"),
                                         package("myreport.doc.tmp" + dead + "_0"),
                                         package("left/holiday.jpg.part" + dead + "_1"),
                                         package("left/desc/holiday.jpg.part" + dead + "_1")};
  // All files exist before the run, which has to clear the stale ones while it writes its own
  // package into the same places.
  for (const auto& f : stale) writeFile(f, "half");
  for (const auto& f : kept) writeFile(f, "keep");
  fill({{"一号", "1000001"}});
  auto runner = makeRunner();
  EXPECT_TRUE(runToEnd(*runner, package("left.csv")).packageWritten);
  for (const auto& f : stale) EXPECT_FALSE(fs::exists(testing::fsPath(f))) << f;
  // A dead process number alone is not enough to remove a file. "holiday.jpg" has no picture name
  // of the run's own form, and "myreport.doc" is not this package, so both stay.
  for (const auto& f : kept) EXPECT_EQ(readFile(f), "keep") << f;
  // Each file removed is named in the log.
  for (const auto& f : stale) EXPECT_EQ(countLines("临时文件：" + f + "\r\n"), 1) << f;
}

// The picture folder deleted while the run goes on: pictures written before
// are gone as surely as those that could not be written after; each counts
// and is named. (Windows keeps the folder itself while files in it are
// open, and the files being written; the ones written before go.)
TEST_F(BatchRunTest, PicturesLostWithTheirFolderDuringTheRunAreCountedAndNamed) {
  fill({{"一号", "1000001"}, {"二号", "1000002"}, {"五号", "1000005"}});
  auto runner = makeRunner();
  const std::string folder = package("lost");
  std::atomic<bool> deleted{false};
  // This replaces the fixture's progress handler. The exchange lets exactly one event delete the
  // folder, even if several workers report at the same moment.
  runner->setProgressHandler([&](int, int) {
    if (!deleted.exchange(true)) testing::removeTree(folder);
  });
  const RunSummary s = runToEnd(*runner, package("lost.csv"));
  ASSERT_TRUE(s.packageWritten) << s.error;
  EXPECT_EQ(s.copied, 3);
  // How many pictures were already written at the deletion depends on timing, so the number is
  // read from the log and not fixed; it only has to be at least one.
  const int gone = countLines("图片文件写好后已不在：" + folder + "/");
  EXPECT_GE(gone, 1);
  // The cause in Chinese, the system's words after it as the detail.
  EXPECT_EQ(countLines("）  原因：文件或文件夹不存在（"), gone);
  // Two kinds make up the total: pictures written and then lost, and pictures whose download
  // failed. The exclamation mark keeps the closing line, which has a colon there, out of the
  // count.
  EXPECT_EQ(s.failedPictures, gone + countLines("图片下载失败！"));
  EXPECT_EQ(countLines(" 图片下载失败：" + std::to_string(s.failedPictures) + " 张"), 1);
}

TEST_F(BatchRunTest, AGatewayAnswerOverItsLimitFailsItsItemAndSaysSo) {
  fill({{"一号", "1000001"}});
  auto runner = makeRunner();
  // Replaces both fetchers, the gateway's first and the pictures' second, so nothing touches the
  // network. The answer is one byte over the limit, the smallest size that must be turned down.
  runner->setFetchers([](const std::string&, int) { return std::string(files::limits::kSavedAnswer.bytes + 1, ' '); },
                      [](const std::string&, int) { return std::string(); });
  const RunSummary s = runToEnd(*runner, package("big.csv"));
  EXPECT_EQ(s.copied, 0);
  EXPECT_EQ(s.failed, 1);
  EXPECT_EQ(countLines("第1个宝贝复制失败：一号（ID 1000001）  原因：网关返回的数据超过 64 MiB，没有读取"), 1);
  EXPECT_EQ(list.rowCount(), 1);
}

TEST_F(BatchRunTest, PauseHoldsEveryWorkerUntilContinue) {
  sim().setLatencyMs(200);
  fill({{"一号", "1000001"}, {"二号", "1000002"}, {"三号", "1000003"}});
  auto runner = makeRunner();
  ASSERT_EQ(runner->start(package("pause.csv")).kind, StartResult::Kind::Started);
  // Pause while each worker waits for its gateway answer.
  for (int i = 0; i < 500 && sim().requestCount() < 3; ++i) std::this_thread::sleep_for(10ms);
  // togglePause returns the new state: true when the run is now held, false when it goes on again.
  ASSERT_TRUE(runner->togglePause());
  EXPECT_TRUE(runner->paused());
  const std::size_t held = log.lines().size();
  // The requests under way finish; after that no new one starts.
  std::this_thread::sleep_for(500ms);
  const int requestsHeld = sim().requestCount();
  // With answers after 200 ms, the half second before was enough for open requests to end. A
  // worker that was not held would send something during these 600 ms and change the count.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(log.lines().size(), held);
  EXPECT_EQ(sim().requestCount(), requestsHeld);
  EXPECT_TRUE(runner->running());
  EXPECT_FALSE(runner->togglePause());
  // The items must still finish after the pause: answers that came in while the workers were held
  // are not lost.
  EXPECT_TRUE(runner->waitIdle(30s));
  EXPECT_EQ(runner->lastSummary()->copied, 3);
}

TEST_F(BatchRunTest, StopWhilePausedReleasesTheWorkers) {
  sim().setLatencyMs(100);
  fill({{"一号", "1000001"}, {"二号", "1000002"}});
  auto runner = makeRunner();
  ASSERT_EQ(runner->start(package("held.csv")).kind, StartResult::Kind::Started);
  // The workers are held by the pause when the stop comes. If stop did not wake them, waitWorkers
  // would run into its five seconds and the check would fail.
  runner->togglePause();
  ASSERT_TRUE(runner->stop());
  EXPECT_TRUE(runner->waitWorkers(5s));
  EXPECT_FALSE(fs::exists(testing::fsPath(package("held.csv"))));
  EXPECT_EQ(list.rowCount(), 2);
  // A stopped run is not a finished one: the handler stays silent, no package appears and both
  // rows remain.
  EXPECT_EQ(finishedCalls.load(), 0);
}

TEST_F(BatchRunTest, StartRefusals) {
  auto runner = makeRunner();
  struct Case {
    std::string what;
    // Prepares the list and the settings just before the start. It runs inside the loop, after the
    // page has been reset.
    std::function<void()> arrange;
    std::string path;
    StartResult::Kind kind;
    std::string message;
  };
  const std::string ok = package("p.csv");
  // The first withoutId rows get no ID: rows(1001, 5) leaves 996 usable ones and is refused even
  // so, because the limit counts rows before those without an ID are dropped.
  auto rows = [this](int n, int withoutId) {
    list.removeAll();
    for (int i = 0; i < n; ++i) list.appendRow("x", "1", "a", i < withoutId ? "" : "1000001");
  };
  // Starts from a default page each time, so a case differs from the defaults only in what it
  // changes itself.
  auto pageWith = [this](auto change) {
    SettingsPage page;
    change(page);
    settings.setPage(page);
  };
  // An empty list is ignored without a message, while the other cases are refused with one.
  const std::vector<Case> cases = {
      {"empty list", [&] { rows(0, 0); }, ok, StartResult::Kind::Ignored, ""},
      {"empty path", [&] { rows(1, 0); }, "", StartResult::Kind::Refused, kBadPackagePathMessage},
      {"folder only", [&] { rows(1, 0); }, temp().path() + "/", StartResult::Kind::Refused, kBadPackagePathMessage},
      {"no base name", [&] { rows(1, 0); }, package(".csv"), StartResult::Kind::Refused, kBadPackagePathMessage},
      {"1001 rows, some without id", [&] { rows(1001, 5); }, ok, StartResult::Kind::Refused, kTooManyRowsMessage},
      {"percentage 0", [&] { rows(1, 0), pageWith([](SettingsPage& p) { p.priceAdjust = true, p.price = "0"; }); }, ok,
       StartResult::Kind::Refused, kBadPercentageMessage},
      {"percentage text", [&] { rows(1, 0), pageWith([](SettingsPage& p) { p.priceAdjust = true, p.price = "abc"; }); },
       ok, StartResult::Kind::Refused, kBadPercentageMessage},
      {"percentage negative",
       [&] { rows(1, 0), pageWith([](SettingsPage& p) { p.priceAdjust = true, p.price = "-10"; }); }, ok,
       StartResult::Kind::Refused, kBadPercentageMessage},
      {"stock fraction", [&] { rows(1, 0), pageWith([](SettingsPage& p) { p.unifiedStock = true, p.stock = "1.5"; }); },
       ok, StartResult::Kind::Refused, kBadStockMessage},
      {"stock empty", [&] { rows(1, 0), pageWith([](SettingsPage& p) { p.unifiedStock = true, p.stock = ""; }); }, ok,
       StartResult::Kind::Refused, kBadStockMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts the defaults back, or a bad price from one case would decide the outcome of the next.
    settings.setPage(SettingsPage{});
    c.arrange();
    const int rowsBefore = list.rowCount();
    const StartResult r = runner->start(c.path);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.message, c.message);
    EXPECT_FALSE(runner->running());
    EXPECT_EQ(list.rowCount(), rowsBefore) << "a refused start changes nothing";
  }
  // None of the refused starts may leave a line in the log.
  EXPECT_TRUE(log.lines().empty());

  BatchRunner noPairs(list, log, settings, deployment(), {});
  // List, page and path are all acceptable here, so the lack of credentials is the one reason left
  // for the message.
  settings.setPage(SettingsPage{});
  rows(1, 0);
  EXPECT_EQ(noPairs.start(ok).message, kNoCredentialsMessage);
}

TEST_F(BatchRunTest, AcceptableSettingsPass) {
  SettingsPage page;
  page.priceAdjust = true;
  page.price = "110.5";
  page.unifiedStock = true;
  // Zero is a valid stock but not a valid percentage, and a percentage may have a fraction where a
  // stock may not.
  page.stock = "0";
  EXPECT_FALSE(priceStockProblem(page).has_value());
  page.priceAdjust = false;
  page.price = "junk";  // switched off: not used, not checked
  EXPECT_FALSE(priceStockProblem(page).has_value());
}

TEST_F(BatchRunTest, ExactlyAThousandRowsRunAndAllWithoutIdGivesAnEmptyPackage) {
  auto runner = makeRunner();
  // No network needed: every answer is empty, so every item fails quickly.
  runner->setFetchers([](const std::string&, int) { return std::string(); },
                      [](const std::string&, int) { return std::string(); });
  list.removeAll();
  // Exactly the limit, which must still run; 1001 rows are refused in StartRefusals. Every item
  // fails, so all 1000 rows have to stay.
  for (int i = 0; i < kMaxRunRows; ++i) list.appendRow("x" + std::to_string(i), "1", "a", std::to_string(i + 1));
  RunSummary s = runToEnd(*runner, package("thousand.csv"));
  EXPECT_EQ(s.total, 1000);
  EXPECT_EQ(s.failed, 1000);
  EXPECT_EQ(list.rowCount(), 1000);

  // Rows are present, so the start is not ignored as with an empty list, but none has an ID. The
  // run ends with a total of 0 and still writes a package.
  fill({{"a", ""}, {"b", ""}, {"c", ""}});
  s = runToEnd(*runner, package("none.csv"));
  EXPECT_EQ(s.total, 0);
  EXPECT_EQ(s.copied, 0);
  EXPECT_EQ(s.failed, 0);
  // Compares the raw bytes of the whole file: the header in GBK and nothing after it.
  EXPECT_EQ(readFile(package("none.csv")), text::utf8ToGbk(DataPackage::header(5)));
  EXPECT_EQ(countLines("  去除空ID宝贝【实际宝贝数量为0  个宝贝】\r\n"), 1);
  EXPECT_EQ(countLines("第：0/0 个宝贝 下载完成！成功： 0 失败：0 正在写文件..."), 1);
}

TEST_F(BatchRunTest, LayoutFixedAtStartDecidesHeaderAndEntries) {
  fill({{"二号", "1000002"}});
  auto runner = makeRunner();
  // Must be set before the start, which fixes the layout for the run. Layout 4 has its own header,
  // and its picture entries show ":0:0:" where a ":1:0:" must not appear.
  runner->setLayout(4);
  const RunSummary s = runToEnd(*runner, package("four.csv"));
  ASSERT_EQ(s.copied, 1);
  const std::string csv = packageText("four.csv");
  EXPECT_EQ(csv.rfind(DataPackage::header(4), 0), 0u);
  EXPECT_NE(csv.find(":0:0:|;"), std::string::npos);
  EXPECT_EQ(csv.find(":1:0:|;"), std::string::npos);
}

TEST_F(BatchRunTest, PriceSettingSpoiledDuringTheRunKeepsTheStartValue) {
  SettingsPage page;
  page.priceAdjust = true;
  // 200 percent of 35.00 gives the 70 looked for in the package below.
  page.price = "200";
  settings.setPage(page);
  fill({{"一号", "1000001"}});  // 35.00
  auto runner = makeRunner();
  // The percentage is typed into nonsense while the answer is on its way.
  runner->setFetchers(
      [this](const std::string& url, int timeout) {
        // Runs inside the gateway request, so the setting is already spoiled before the answer
        // comes back and the price is worked out. Reading the page again at that point would find
        // "abc"; the run must use the value it took at the start.
        SettingsPage spoiled = settings.page();
        spoiled.price = "abc";
        settings.setPage(spoiled);
        return web::fetchPage(url, {}, {}, {}, nullptr, {}, timeout);
      },
      {});
  const RunSummary s = runToEnd(*runner, package("price.csv"));
  ASSERT_EQ(s.copied, 1);
  const std::string csv = packageText("price.csv");
  EXPECT_NE(csv.find(",1,70,0,120,"), std::string::npos) << "item_type, price, auction_increment, num";
}

TEST(FreshDefaultPath, NeverNamesAnExistingPackageOrItsLeftoverPictureFolder) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, since neither lambda captures anything.
    void (*leave)(const std::string& base);  // what an earlier package left at "<dir>/csv<seconds>"
  } const cases[] = {
      {"a package", [](const std::string& base) { writeFile(base + ".csv", "x"); }},
      {"a picture folder without its package", [](const std::string& base) { fs::create_directory(base); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    // This first name serves only to learn the second that the function works with.
    const std::string first = freshDefaultPackagePath(dir.path());
    // This second and the next few taken, so that the clock moving on cannot
    // free a name by itself.
    const long long now = std::stoll(fs::path(first).stem().string().substr(3));
    // Takes five names in a row, from now to now + 4. The function therefore has to look for a
    // free name and cannot get by on the clock alone.
    for (long long s = now; s < now + 5; ++s) c.leave(dir.file("csv" + std::to_string(s)));
    const std::string fresh = freshDefaultPackagePath(dir.path());
    // Removes ".csv", which leaves the path of the picture folder that would go with the package.
    // Both must be free.
    const std::string base = fresh.substr(0, fresh.size() - 4);
    EXPECT_TRUE(std::regex_match(fs::path(fresh).filename().string(), std::regex("csv[0-9]+\\.csv"))) << fresh;
    EXPECT_FALSE(fs::exists(testing::fsPath(fresh))) << fresh;
    EXPECT_FALSE(fs::exists(testing::fsPath(base))) << fresh;
  }
}

TEST(PackagePlace, DirectoryBaseNameAndPictureFolder) {
  testing::TempDir dir;
  const auto p = packagePlace(dir.file("my.package.csv"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->directory, dir.path() + "/");
  // The base name ends at the first dot, not the last, so "my.package.csv" gives "my", and the
  // picture folder takes the same name beside the package.
  EXPECT_EQ(p->baseName, "my");
  EXPECT_EQ(p->pictureFolder, dir.file("my"));
  // A path without a name before the extension gives no place at all: a bare folder, ".csv" alone
  // and an empty path are all turned down.
  EXPECT_FALSE(packagePlace("/data/out/"));
  EXPECT_FALSE(packagePlace("/data/out/.csv"));
  EXPECT_FALSE(packagePlace(""));
}

}  // namespace
}  // namespace fenlio::engine
