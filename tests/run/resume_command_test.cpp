// fenlio-cli generate killed and run again: it continues from the journal
// beside the package, asks only for the items the journal does not hold, and
// gives the package an uninterrupted run gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "base/md5.h"
#include "base/text.h"
#include "engine/csv_reader.h"
#include "engine/data_package.h"
#include "platform/files.h"
#include "platform/process.h"
#include "run/request_log.h"
#include "run/run_journal.h"
#include "sim/simulator.h"
#include "store/journal_store.h"
#include "store/store.h"
#include "support/program_run.h"
#include "support/simfixture.h"
#include "support/test_system.h"

namespace fenlio::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readFile;
using testing::writeFile;

using Outcome = testing::ProgramRun;

class ResumeCommand : public testing::SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    sim().setLatencyMs(100);
    // Description pictures too, so rows name files in sub-folders.
    writeFile(temp().file("options.ini"), "[DL_PIC]\r\ndownload=" + text::utf8ToGbk("真") + "\r\n");
    // The item whose title holds an apostrophe first, so the early journal
    // rows have one in their description folder.
    for (const int i : {8, 1, 2, 3, 4, 5, 6, 7, 9, 10}) {
      const std::string id = std::to_string(1000000 + i);
      ids.push_back(id);
      listBytes +=
          text::utf8ToGbk("宝贝" + std::to_string(i) + "||" + id + "||9.90||http://item.example/" + id + "\r\n");
    }
  }

  // Starts generate in `dir` (list dir/items.txt, package dir/package.csv).
  long spawn(const std::string& dir, std::vector<std::string> extra = {}, const std::string& env = {}) {
    std::vector<std::string> args = {testing::builtProgram("fenlio-cli"),
                                     "--deploy",
                                     deployFile(),
                                     "--options",
                                     temp().file("options.ini"),
                                     "generate",
                                     "--list",
                                     dir + "/items.txt",
                                     "--out",
                                     dir + "/package.csv"};
    args.insert(args.end(), extra.begin(), extra.end());
    return testing::startProgram(args, dir + ".out", dir + ".err",
                                 env.empty() ? std::vector<std::string>{} : std::vector<std::string>{env});
  }
  Outcome wait(const std::string& dir, long pid) { return testing::finishProgram(pid, dir + ".out", dir + ".err"); }
  Outcome run(const std::string& dir, std::vector<std::string> extra = {}) {
    return wait(dir, spawn(dir, std::move(extra)));
  }

  std::string fresh(const std::string& name) {
    const std::string dir = temp().file(name);
    fs::create_directory(testing::fsPath(dir));
    writeFile(dir + "/items.txt", listBytes);
    return dir;
  }

  // Kills the run in `dir` with SIGKILL once its journal proves `rows` rows;
  // with a stop signal (Ctrl-C, Ctrl-Break on Windows) it stops instead.
  void killAfter(const std::string& dir, std::size_t rows, int stopSignal = 0) {
    killWhen(dir, [rows](const JournalContents& c) { return c.rows.size() >= rows; }, stopSignal);
  }
  // The same once its journal reads as `ready` wants it.
  void killWhen(const std::string& dir, const std::function<bool(const JournalContents&)>& ready, int stopSignal = 0,
                std::vector<std::string> extra = {}) {
    const long pid = spawn(dir, std::move(extra));
    const std::string journal = dir + "/package.csv.journal";
    for (int i = 0; i < 6000; ++i) {
      if (fs::exists(testing::fsPath(journal)) && ready(readJournalFile(journal))) break;
      std::this_thread::sleep_for(5ms);
    }
    if (stopSignal == 0) {
      testing::killProcess(pid);
      EXPECT_EQ(wait(dir, pid).status, testing::kKilledStatus);
    } else {
      testing::signalProcess(pid, stopSignal);
      const Outcome stopped = wait(dir, pid);
      EXPECT_EQ(stopped.status, 128 + stopSignal) << stopped.err;
      // The line names the stop in words a seller reads.
      const std::map<int, std::string> named = {
          {platform::kInterrupt, "Ctrl-C"}, {platform::kTerminate, "终止信号"}, {platform::kHangup, "挂断信号"}};
      EXPECT_NE(stopped.err.find("generate 被 " + named.at(stopSignal) + " 停止"), std::string::npos) << stopped.err;
      EXPECT_NE(stopped.err.find(" 停止；数据包没有写"), std::string::npos) << stopped.err;
    }
    // Requests the killed run had sent may still be answered and logged by
    // the simulator; let them settle so they are not taken for the next run's.
    std::size_t seen = sim().requestLog().size();
    for (int quiet = 0, i = 0; quiet < 6 && i < 200; ++i) {
      std::this_thread::sleep_for(50ms);
      const std::size_t now = sim().requestLog().size();
      quiet = now == seen ? quiet + 1 : 0;
      seen = now;
    }
  }

  // The item ids of the gateway calls from the log position `from` on.
  std::multiset<std::string> gatewayIds(std::size_t from) { return testing::gatewayItemIds(sim().requestLog(), from); }

  // The package's rows by item id, with the picture folder and the
  // time-based picture names written the same for any run.
  static std::map<std::string, testing::CsvRecord> rowsOf(const std::string& dir) {
    std::vector<testing::CsvRecord> records;
    EXPECT_TRUE(testing::readCsv(text::gbkToUtf8(readFile(dir + "/package.csv")), records));
    static const std::regex hash("[0-9a-f]{32}");
    std::map<std::string, testing::CsvRecord> rows;
    for (std::size_t i = 3; i < records.size(); ++i) {
      testing::CsvRecord r = records[i];
      for (std::string& field : r) {
        field = std::regex_replace(text::replaceAll(field, dir + "/package", "<F>"), hash, "<H>");
      }
      EXPECT_EQ(r.size(), 48u);
      EXPECT_EQ(rows.count(r[36]), 0u) << "one row per item: " << r[36];
      rows[r[36]] = r;
    }
    return rows;
  }

  // Every picture a row names stands on disk.
  static void expectPicturesOnDisk(const std::string& dir) {
    std::vector<testing::CsvRecord> records;
    ASSERT_TRUE(testing::readCsv(text::gbkToUtf8(readFile(dir + "/package.csv")), records));
    static const std::regex tbi("([0-9a-f]{32}):[0-9]:");
    // "file:///tmp/..." or "file:///C:/...": the path after the third "/" on Windows.
    static const std::regex local("file://(/[A-Za-z]:)?([^\"]+)");
    for (std::size_t i = 3; i < records.size(); ++i) {
      const std::string& pictures = records[i][28];
      for (std::sregex_iterator m(pictures.begin(), pictures.end(), tbi), end; m != end; ++m) {
        EXPECT_TRUE(fs::is_regular_file(testing::fsPath(dir + "/package/" + (*m)[1].str() + ".tbi"))) << (*m)[1];
      }
      const std::string& desc = records[i][20];
      for (std::sregex_iterator m(desc.begin(), desc.end(), local), end; m != end; ++m) {
        const std::string drive = (*m)[1].matched ? (*m)[1].str().substr(1) : std::string();
        EXPECT_GT(fs::file_size(testing::fsPath(drive + (*m)[2].str())), 0u) << (*m)[0];
      }
    }
  }

  std::vector<std::string> ids;
  std::string listBytes;
};

TEST_F(ResumeCommand, KilledRunsContinueWithOnlyTheItemsTheJournalLacks) {
  const std::string reference = fresh("reference");
  const Outcome whole = run(reference);
  ASSERT_EQ(whole.status, 0) << whole.err;
  const auto expected = rowsOf(reference);
  ASSERT_EQ(expected.size(), ids.size());

  struct Case {
    std::string name;
    std::function<void(const std::string& dir)> interrupt;
    std::size_t journalRows;  // rows the journal proves afterwards (at least)
    bool torn;                // its last record was cut
    // Stopped at the workers' checkpoints: items whose answer had come back
    // are not asked for again either.
    bool stopped = false;
  };
  std::vector<Case> cases = {
      {"killed before any item was done", [&](const std::string& dir) { killAfter(dir, 0); }, 0, false},
      {"killed after three items", [&](const std::string& dir) { killAfter(dir, 3); }, 3, false},
      {"killed in the middle of an append",
       [&](const std::string& dir) {
         EXPECT_EQ(wait(dir, spawn(dir, {}, "FENLIO_TEST_JOURNAL_TEAR=4")).status, testing::kKilledStatus);
       },
       4, true},
  };
  // Stopped by Ctrl-C (a console event on Windows) and the other stop signals.
  for (const int signal : testing::deliverableStopSignals()) {
    cases.push_back({"stopped by " + platform::stopSignalName(signal) + " after three items",
                     [&, signal](const std::string& dir) { killAfter(dir, 3, signal); }, 3, false, true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = fresh("case" + std::to_string(&c - cases.data()));
    // The last item's picture never comes: the run is still under way when
    // the interruption comes, however slowly this machine reaches it.
    const std::string hanging = "/bao/uploaded/i1/1000010/main.jpg";
    sim().setItemFault(hanging, sim::Fault::Hang);
    c.interrupt(dir);
    sim().setItemFault(hanging, sim::Fault::None);
    EXPECT_FALSE(fs::exists(testing::fsPath(dir + "/package.csv")));
    EXPECT_EQ(readFile(dir + "/items.txt"), listBytes);
    const JournalContents journal = readJournalFile(dir + "/package.csv.journal");
    ASSERT_EQ(journal.problem, JournalProblem::None);
    // Every row the run finished writing checks out.
    EXPECT_EQ(journal.ignoredRecords, 0) << (journal.notes.empty() ? "" : journal.notes[0]);
    EXPECT_GE(journal.rows.size(), c.journalRows);
    // The commit cut in half is not there; those before it are.
    if (c.torn) {
      EXPECT_EQ(journal.rows.size(), c.journalRows);
    }
    std::set<std::string> journaled;
    for (const JournalRow& r : journal.rows) journaled.insert(r.id);
    // The items the stopped run had read the answer of ("获取成功 第：N/10"),
    // rows numbered in the list's order.
    std::set<std::string> answered;
    if (c.stopped) {
      const std::string log = readFile(dir + ".err");
      static const std::regex got("获取成功 第：([0-9]+)/");
      for (std::sregex_iterator m(log.begin(), log.end(), got), end; m != end; ++m) {
        answered.insert(ids.at(std::stoul((*m)[1].str()) - 1));
      }
    }

    const std::size_t from = sim().requestLog().size();
    const Outcome again = run(dir);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("成功下载： 10 下载失败： 0 "), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("取自断点记录： " + std::to_string(journaled.size()) + "\n"), std::string::npos)
        << again.out;
    std::multiset<std::string> missing;
    for (const std::string& id : ids) {
      if (journaled.count(id) == 0 && answered.count(id) == 0) missing.insert(id);
    }
    EXPECT_EQ(gatewayIds(from), missing);
    // Field by field what the uninterrupted run gave.
    EXPECT_EQ(rowsOf(dir), expected);
    expectPicturesOnDisk(dir);
    EXPECT_FALSE(fs::exists(testing::fsPath(dir + "/package.csv.journal")));
    EXPECT_EQ(readFile(dir + "/items.txt"), "");
  }
}

// Pictures that failed for items finished before the run was killed or
// stopped: the run that continues it reports them as an uninterrupted run
// with the same failures does, keeps them for a repair, and the repair then
// leaves the package and its folder as a run in which they came at once.
TEST_F(ResumeCommand, PicturesThatFailedBeforeAnInterruptionAreReportedAndRepairedAsWithoutIt) {
  const std::vector<std::string> failing = {"/bao/uploaded/i2/1000008/jeans.jpg",
                                            "/bao/uploaded/i2/1000001/T1kS2014b.png"};
  const auto fail = [&](sim::Fault fault) {
    for (const std::string& path : failing) sim().setItemFault(path, fault);
  };
  const std::vector<std::string> store = {"--store", temp().file("fenlio.db")};
  const auto repair = [&](const std::string& dir) {
    std::vector<std::string> args = {testing::builtProgram("fenlio-cli"), "--deploy", deployFile(), "--options",
                                     temp().file("options.ini")};
    args.insert(args.end(), store.begin(), store.end());
    args.insert(args.end(), {"repair", dir + "/package.csv"});
    return testing::finishProgram(testing::startProgram(args, dir + ".repair.out", dir + ".repair.err"),
                                  dir + ".repair.out", dir + ".repair.err");
  };
  // The report's lines in order, with the run's own folder and picture names
  // written the same for any run; a row taken from the journal as copied.
  const auto reportOf = [](const std::string& dir) {
    static const std::regex hash("[0-9a-f]{32}");
    std::string report = readFile(dir + "/package-报告.csv");
    report = std::regex_replace(text::replaceAll(report, dir + "/package", "<F>"), hash, "<H>");
    report = text::replaceAll(report, ",取自断点记录,", ",已复制,");
    std::vector<std::string> lines = text::splitAll(report, "\r\n");
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  // The package's rows and the folder's files with each picture file named
  // by the MD5 of its bytes.
  const auto byContent = [](const std::string& dir) {
    std::map<std::string, std::string> names;
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(testing::fsPath(dir + "/package"))) {
      if (!entry.is_regular_file()) continue;
      const std::string path = platform::utf8FromPath(entry.path());
      const std::string md5 = md5HexLowerOfFile(path).value_or("missing");
      std::string relative = path.substr(dir.size() + std::string("/package/").size());
      if (text::endsWith(relative, ".tbi")) {
        names[relative.substr(0, 32)] = md5;
        relative = md5 + ".tbi";
      }
      files[relative] = md5;
    }
    std::vector<testing::CsvRecord> records;
    EXPECT_TRUE(testing::readCsv(text::gbkToUtf8(readFile(dir + "/package.csv")), records));
    std::map<std::string, testing::CsvRecord> rows;
    for (std::size_t i = 3; i < records.size(); ++i) {
      testing::CsvRecord r = records[i];
      for (std::string& field : r) {
        field = text::replaceAll(field, dir + "/package", "<F>");
        for (const auto& [name, md5] : names) field = text::replaceAll(field, name, md5);
      }
      rows[r[36]] = r;
    }
    return std::make_pair(rows, files);
  };

  const std::string clean = fresh("clean");
  ASSERT_EQ(run(clean, store).status, 0);
  fail(sim::Fault::Error500);
  const std::string whole = fresh("whole");
  const Outcome uninterrupted = run(whole, store);
  ASSERT_EQ(uninterrupted.status, 0) << uninterrupted.err;
  const std::vector<std::string> expected = reportOf(whole);
  // Those two, and a description picture of 1000007 that no server has
  // (a repair fetches only the pictures the row names).
  ASSERT_EQ(std::count_if(expected.begin(), expected.end(),
                          [](const std::string& l) { return l.find(",图片失败,") != std::string::npos; }),
            3)
      << ::testing::PrintToString(expected);

  struct Case {
    std::string name;
    int stopSignal;  // 0: killed
  };
  const std::vector<Case> cases = {{"killed", 0}, {"stopped", testing::deliverableStopSignals().front()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fail(sim::Fault::Error500);
    // The last item's picture never comes: the run is still under way when
    // the interruption comes, however slowly this machine reaches it.
    const std::string hanging = "/bao/uploaded/i1/1000010/main.jpg";
    sim().setItemFault(hanging, sim::Fault::Hang);
    const std::string dir = fresh("failed-" + c.name);
    // Once both items with a failed picture are done.
    killWhen(
        dir,
        [](const JournalContents& j) {
          int found = 0;
          for (const JournalRow& r : j.rows) found += r.id == "1000008" || r.id == "1000001";
          return found == 2;
        },
        c.stopSignal, store);
    sim().setItemFault(hanging, sim::Fault::None);
    const Outcome again = run(dir, store);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("图片下载失败： 3 "), std::string::npos) << again.out;
    EXPECT_EQ(reportOf(dir), expected);

    fail(sim::Fault::None);
    const Outcome repaired = repair(dir);
    EXPECT_EQ(repaired.status, 0) << repaired.out << repaired.err;
    EXPECT_NE(repaired.out.find("重新下载图片：成功 2，仍失败 0\n"), std::string::npos) << repaired.out;
    EXPECT_EQ(byContent(dir), byContent(clean));
  }
}

TEST_F(ResumeCommand, JournalsThatCannotBeContinuedAreRefusedUntilFresh) {
  struct Case {
    std::string name;
    std::function<void(const std::string& dir)> spoil;
    std::string said;  // on standard error
  };
  const std::vector<Case> cases = {
      {"a changed setting",
       [&](const std::string&) {
         std::ofstream(testing::fsPath(temp().file("options.ini")), std::ios::app | std::ios::binary)
             << "[PR_INFO]\r\np_type=" << text::utf8ToGbk("真") << "\r\nprice=120\r\n";
       },
       "价格调整 记录中为“0”，现在为“1”；价格调整的百分比 记录中为“”，现在为“120”"},
      {"another list",
       [&](const std::string& dir) {
         writeFile(dir + "/items.txt", text::utf8ToGbk("别的||1000020||1.00||http://item.example/1000020\r\n"));
       },
       "个宝贝都不在宝贝列表中"},
      {"another program version",
       [&](const std::string& dir) {
         // The same journal, written anew by another version.
         const std::string path = dir + "/package.csv.journal";
         const JournalContents c = readJournalFile(path);
         ASSERT_EQ(c.problem, JournalProblem::None);
         std::string error;
         ASSERT_TRUE(store::JournalWriter::create(path, {"3.18", c.settings, c.rows, c.intents}, &error)) << error;
       },
       "断点记录是另一个程序版本（3.18）写的"},
      {"the text format of an earlier version",
       [&](const std::string& dir) {
         store::removeJournal(dir + "/package.csv.journal");
         writeFile(dir + "/package.csv.journal",
                   "FJRH 0000002a " + std::string(32, '0') + "\n18:fenlio-run-journal1:24:3.18\n");
       },
       "断点记录是以前的版本用旧格式写的"},
      {"not a journal", [&](const std::string& dir) { writeFile(dir + "/package.csv.journal", "x"); },
       "不是本程序的断点记录"},
      {"another program's database in WAL mode",
       [&](const std::string& dir) {
         store::removeJournal(dir + "/package.csv.journal");
         store::Error error;
         ASSERT_TRUE(store::Store::open(dir + "/package.csv.journal", &error)) << error.message;
       },
       "不是本程序的断点记录"},
      {"a damaged frame in its write-ahead log",
       [&](const std::string& dir) {
         // The killed run's items are in the WAL: a byte of the first
         // frame's page changed, with commits after it, which SQLite would
         // drop without a word.
         const std::string wal = dir + "/package.csv.journal-wal";
         std::string bytes = readFile(wal);
         ASSERT_GT(bytes.size(), 32u + 4 * (24 + 1024));
         bytes[32 + 24 + 600] = static_cast<char>(bytes[32 + 24 + 600] ^ 0x5a);
         writeFile(wal, bytes);
       },
       "断点记录已损坏（预写日志 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(temp().file("options.ini"), "");
    const std::string dir = fresh("refused" + std::to_string(&c - cases.data()));
    killAfter(dir, 1);
    c.spoil(dir);
    const std::string list = readFile(dir + "/items.txt");
    const std::string journal = readFile(dir + "/package.csv.journal");
    const auto names = [&] {
      std::set<std::string> in;
      for (const auto& e : fs::directory_iterator(testing::fsPath(dir))) in.insert(e.path().filename().string());
      in.erase("package.csv.lock");  // the killed run's, which the next one takes and lets go
      return in;
    };
    const std::set<std::string> before = names();
    const std::size_t from = sim().requestLog().size();
    const Outcome refused = run(dir);
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find(c.said), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--fresh"), std::string::npos) << refused.err;
    EXPECT_TRUE(gatewayIds(from).empty());
    EXPECT_EQ(readFile(dir + "/items.txt"), list);
    EXPECT_EQ(readFile(dir + "/package.csv.journal"), journal);
    EXPECT_EQ(names(), before) << "a refusal leaves the folder as it was";
    EXPECT_FALSE(fs::exists(testing::fsPath(dir + "/package.csv")));

    const Outcome started = run(dir, {"--fresh"});
    EXPECT_EQ(started.status, 0) << started.err;
    EXPECT_NE(started.out.find("取自断点记录： 0"), std::string::npos) << started.out;
    EXPECT_FALSE(fs::exists(testing::fsPath(dir + "/package.csv.journal")));
  }
}

TEST_F(ResumeCommand, APackageStandingBesideItsJournalIsWrittenAgainOnlyWithOverwrite) {
  // As a run killed between writing its package and taking its rows out of
  // the list leaves it.
  const std::string dir = fresh("both");
  killAfter(dir, 2);
  const std::size_t journaled = readJournalFile(dir + "/package.csv.journal").rows.size();
  writeFile(dir + "/package.csv", "the package of that run");

  const Outcome refused = run(dir);
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("package.csv.journal"), std::string::npos) << refused.err;
  EXPECT_EQ(readFile(dir + "/package.csv"), "the package of that run");

  const std::size_t from = sim().requestLog().size();
  const Outcome written = run(dir, {"--overwrite"});
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_NE(written.out.find("取自断点记录： " + std::to_string(journaled)), std::string::npos) << written.out;
  EXPECT_EQ(gatewayIds(from).size(), ids.size() - journaled);
  EXPECT_EQ(rowsOf(dir).size(), ids.size());
}

TEST_F(ResumeCommand, AJournalLeftByAFinishedRunIsRemovedNotOfferedToContinue) {
  // As a run killed after it took its rows out of the list, just before it
  // removed its journal, leaves it: the package holds the journal's rows and
  // the list no longer does.
  const std::string dir = fresh("finished");
  killAfter(dir, 2);
  const JournalContents journal = readJournalFile(dir + "/package.csv.journal");
  ASSERT_GE(journal.rows.size(), 2u);
  std::string package = text::utf8ToGbk(DataPackage::header(5));
  std::set<std::string> copied;
  for (const JournalRow& row : journal.rows) {
    package += row.packageRow;
    copied.insert(row.id);
  }
  writeFile(dir + "/package.csv", package);
  std::string rest;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (copied.count(ids[i]) == 0) {
      const int n = std::stoi(ids[i]) - 1000000;
      rest += text::utf8ToGbk("宝贝" + std::to_string(n) + "||" + ids[i] + "||9.90||http://item.example/" + ids[i] +
                              "\r\n");
    }
  }
  writeFile(dir + "/items.txt", rest);

  const Outcome refused = run(dir);
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("的那次运行留下的"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.find("没来得及把复制过的宝贝从列表中去掉"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(testing::fsPath(dir + "/package.csv.journal")));
  EXPECT_EQ(readFile(dir + "/package.csv"), package);
  EXPECT_EQ(readFile(dir + "/items.txt"), rest);

  // The rows left go into a package of their own.
  const Outcome next = run(dir, {"--overwrite"});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(rowsOf(dir).size(), ids.size() - copied.size());
}

}  // namespace
}  // namespace fenlio::engine
