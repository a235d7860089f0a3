// The report, the check and repair through fenlio-cli against the
// in-process simulator: pictures that fail at their servers in each way,
// an item the gateway fails, a title too long for the import.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/md5.h"
#include "base/text.h"
#include "repair/package_file.h"
#include "run/csv_row.h"
#include "run/package_lock.h"
#include "sim/allowance_modes.h"
#include "sim/pictures.h"
#include "support/program_run.h"
#include "support/simfixture.h"
#include "support/test_system.h"

namespace fenlio::report {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

// Runs the built program as a process of its own and judges it by exit status, output and the
// files it leaves. The helpers read package and report back from the test's temporary folder.
class ReportCommand : public testing::SimFixture {
 protected:
  // Each run gets the same options file and store, so a repair or check works with what an earlier
  // generate left there. The caller gives only the subcommand and its arguments.
  testing::ProgramRun run(std::vector<std::string> args) {
    args.insert(args.begin(), {testing::builtProgram("fenlio-cli"), "--deploy", deployFile(), "--options",
                               temp().file("options.ini"), "--store", temp().file("fenlio.db")});
    // Both names are reused by each run, which works because a run is finished before this
    // returns.
    const std::string out = temp().file("stdout.txt");
    const std::string err = temp().file("stderr.txt");
    return testing::finishProgram(testing::startProgram(args, out, err), out, err);
  }
  // A list of these items, generated into `package`.
  testing::ProgramRun generate(const std::vector<std::string>& ids, const std::string& package) {
    // One line per item: name, id, price and address, parted by double bars, in GBK with CR LF.
    // The name 宝贝<id> is what a report shows for an item whose own title never came.
    std::string list;
    for (const std::string& id : ids)
      list += text::utf8ToGbk("宝贝" + id + "||" + id + "||9.90||http://item.example/" + id + "\r\n");
    writeFile(temp().file("items.txt"), list);
    return run({"generate", "--list", temp().file("items.txt"), "--out", package});
  }
  // Skips the three bytes ahead of the header, the length of a UTF-8 byte order mark. A file
  // shorter than that makes substr throw.
  std::string report(const std::string& name) { return readFile(temp().file(name)).substr(3); }
  std::string picturesOf(const std::string& package, const std::string& id) {
    repair::PackageReader reader;
    EXPECT_TRUE(reader.open(package, nullptr));
    std::string row;
    std::vector<std::string> fields;
    while (reader.next(row)) {
      // Column 36 holds the id and column 28 the pictures in the layout of 48 columns. Rows of
      // another width are passed over, so a package of layout 4 cannot be read this way.
      if (engine::splitCsvRow(row, fields) && fields.size() == 48 && fields[36] == id) return fields[28];
    }
    return {};
  }
  // The picture files a package row names, in its order.
  std::vector<std::string> pictureFiles(const std::string& package, const std::string& id) {
    std::vector<std::string> files;
    // The picture folder is the package's path without its extension: p.csv has its pictures in p.
    const std::string folder = package.substr(0, package.rfind('.'));
    for (const std::string& entry : text::splitAll(picturesOf(package, id), "|;")) {
      // The first 32 characters of an entry are the file's name; empty pieces of the split name no
      // file.
      if (!entry.empty()) files.push_back(folder + "/" + entry.substr(0, 32) + ".tbi");
    }
    return files;
  }
  std::string picture(const std::string& path) { return "http://" + sim().host("img01") + path; }
};

const std::string kTitle = "2014春装新款 韩版修身长袖针织开衫 女 薄款外套";
// Seven times four characters and three more: 31, or 62 bytes in GBK, one character over the
// limit.
const std::string kLongTitle = "超长标题超长标题超长标题超长标题超长标题超长标题超长标题一二三";

// One item copies cleanly, one has four pictures that fail, one has a title too long and one fails
// at the gateway. The report is compared whole before and after a repair, so the order of its
// lines is tested too.
TEST_F(ReportCommand, EveryRowAndFailedPictureAndFindingHasItsLineAndRepairFetchesWhatFailed) {
  const std::string package = temp().file("p.csv");
  testing::ProgramRun o = generate({"1000001", "1000201", "1000202", "1000901"}, package);
  // Status 3 comes from the item that failed: the tests below expect 0 from a generate in which
  // only pictures fail.
  ASSERT_EQ(o.status, 3) << o.err;
  // Five findings: one file that is no picture, three empty files and the long title.
  EXPECT_NE(o.out.find("\n检查提示：5\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("报告：" + temp().file("p-报告.csv") + "\n"), std::string::npos) << o.out;
  // The names differ from run to run, so they are read from the package. The order is that of
  // a.jpg to d.jpg in the report lines below.
  const std::vector<std::string> f = pictureFiles(package, "1000201");
  ASSERT_EQ(f.size(), 4u);
  const auto line = [](const std::string& id, const std::string& title, const std::string& rest) {
    return id + "," + title + "," + rest + "\r\n";
  };
  const auto copied = [&](const std::string& id, const std::string& title) {
    return line(id, title, "已复制,,http://item.example/" + id);
  };
  const auto failedPicture = [&](const std::string& cause, const std::string& path) {
    return line("1000201", kTitle, "图片失败," + cause + "," + picture(path));
  };
  const auto finding = [&](const std::string& id, const std::string& title, const std::string& limit) {
    return line(id, title, "检查提示," + limit + ",");
  };
  // Head and tail are the lines a repair leaves as they are; what it may change lies between them.
  // Within an item come its own line, its failed pictures, then its findings.
  const std::string head = "宝贝ID,标题,结果,原因,地址\r\n" + copied("1000001", kTitle) + copied("1000201", kTitle) +
                           failedPicture("HTTP 404", "/fault/404/1000201/a.jpg") +
                           failedPicture("内容为空", "/fault/empty/1000201/b.jpg");
  const std::string tail =
      copied("1000202", kLongTitle) + finding("1000202", kLongTitle, "标题 62 字节，超过 60 字节（30 个汉字）") +
      line("1000901", "宝贝1000901", "复制失败,回答中没有宝贝标题（HTTP 500）,http://item.example/1000901");
  const auto emptyFile = [&](std::size_t i) { return finding("1000201", kTitle, "图片文件是空的：" + f[i]); };
  const std::string notAPicture = finding("1000201", kTitle, "图片文件不是 JPG、PNG 或 GIF 图片：" + f[0]);
  const std::string before = head + failedPicture("内容为空", "/seq/eo/1000201/c.jpg") +
                             failedPicture("内容为空", "/seq/eh/1000201/d.jpg") + notAPicture + emptyFile(1) +
                             emptyFile(2) + emptyFile(3) + tail;
  EXPECT_EQ(report("p-报告.csv"), before);

  const std::string packageBytes = readFile(package);
  // Counts the requests logged with the gateway's prefix. A repair is to fetch pictures only, so
  // the number must not grow.
  const auto gatewayCalls = [&] {
    const std::vector<std::string> requests = sim().requestLog();
    return std::count_if(requests.begin(), requests.end(), [](const std::string& r) { return r.rfind("gw.", 0) == 0; });
  };
  const auto callsBefore = gatewayCalls();
  // Without this, a prefix that matched nothing would let the comparison after the repair pass as
  // 0 == 0.
  EXPECT_GT(callsBefore, 0);
  o = run({"repair", package});
  EXPECT_EQ(o.status, 3) << o.err;
  EXPECT_NE(o.out.find("重新下载图片：成功 1，仍失败 3\n"), std::string::npos) << o.out;
  // The picture that came is stored under the name the row already holds, so the package keeps its
  // bytes.
  EXPECT_EQ(readFile(package), packageBytes);
  EXPECT_EQ(readFile(f[2]), sim::pictureBytes("/seq/eo/1000201/c.jpg"));
  EXPECT_EQ(readFile(f[3]), "");  // a web page is no picture: nothing written
  EXPECT_EQ(gatewayCalls(), callsBefore);
  // The line of c.jpg and the finding on its file are gone. For d.jpg the cause is now that a web
  // page came, yet its file is still empty and keeps its finding.
  EXPECT_EQ(report("p-报告.csv"), head +
                                      failedPicture("内容不是图片（不是 JPG、PNG 或 GIF）", "/seq/eh/1000201/d.jpg") +
                                      notAPicture + emptyFile(1) + emptyFile(3) + tail);

  // The same package checked as it stands: the findings that remain.
  o = run({"check", package});
  // Four of the five findings are left, as one empty file was filled, and findings alone give
  // status 6.
  EXPECT_EQ(o.status, 6) << o.err;
  EXPECT_NE(o.out.find("检查提示：4\n"), std::string::npos) << o.out;
}

// Package and picture folder after repair, each picture named by its bytes,
// against a run in which the pictures came at once.
TEST_F(ReportCommand, RepairLeavesWhatARunWithoutTheFailuresLeaves) {
  const std::string failed = temp().file("p.csv");
  ASSERT_EQ(generate({"1000204"}, failed).status, 0);
  // Makes sure that pictures did fail; otherwise the comparison below would prove nothing about
  // the repair.
  EXPECT_NE(readFile(temp().file("p-报告.csv")).find("图片失败"), std::string::npos);
  testing::ProgramRun o = run({"repair", failed});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("重新下载图片：成功 3，仍失败 0\n"), std::string::npos) << o.out;
  const std::string clean = temp().file("q.csv");
  // The simulator has got past this item's failures by now, so this second run serves as the
  // model.
  ASSERT_EQ(generate({"1000204"}, clean).status, 0);

  // Replaces each picture's name in the row by the MD5 of its file. The names differ between two
  // runs, so the packages can be compared only by content.
  const auto byContent = [&](const std::string& package) {
    std::string row = readFile(package);
    for (const std::string& file : pictureFiles(package, "1000204")) {
      const std::string hash = fs::path(file).stem().string();
      row = text::replaceAll(row, hash, md5HexLowerOfFile(file).value_or("missing"));
    }
    return row;
  };
  EXPECT_EQ(byContent(failed), byContent(clean));
  const auto count = [](const std::string& folder) {
    return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
  };
  // Equal numbers of files show that the repair left nothing extra in the picture folder.
  EXPECT_EQ(count(temp().file("p")), count(temp().file("q")));
  EXPECT_EQ(report("p-报告.csv"), report("q-报告.csv"));
  o = run({"check", failed});
  EXPECT_EQ(o.status, 0) << o.out << o.err;
}

TEST_F(ReportCommand, RepairRefusesWhatItCannotVouchFor) {
  const std::string package = temp().file("p.csv");
  ASSERT_EQ(generate({"1000201"}, package).status, 0);
  const std::string bytes = readFile(package);
  const std::string reportBytes = readFile(temp().file("p-报告.csv"));
  // The same bytes under another name: a package is known by its path, not by its content.
  writeFile(temp().file("other.csv"), bytes);

  struct Case {
    // Each case sets up one obstacle in before and takes it away in after, so the next starts from
    // an intact package.
    const char* name;
    std::function<void()> before, after;
    std::string said;
  };
  // Declared outside the cases because the lock taken in before must be held while the program
  // runs, until after lets it go.
  std::unique_ptr<engine::PackageLock> held;
  const Case cases[] = {
      {"not in the record", [] {}, [] {}, "复制记录中没有数据包 " + temp().file("other.csv")},
      {"changed by hand", [&] { writeFile(package, bytes + "x"); }, [&] { writeFile(package, bytes); },
       "在写成之后被改过"},
      {"picture folder gone", [&] { fs::rename(temp().file("p"), temp().file("p.away")); },
       [&] { fs::rename(temp().file("p.away"), temp().file("p")); }, "图片文件夹 " + temp().file("p") + " 已不在"},
      {"being written", [&] { held = engine::PackageLock::acquire(package); }, [&] { held.reset(); }, package},
  };
  for (const Case& c : cases) {
    c.before();
    const testing::ProgramRun o =
        run({"repair", std::string(c.name) == "not in the record" ? temp().file("other.csv") : package});
    // EXPECT rather than ASSERT, so that after() still runs and puts things back when a case
    // fails.
    EXPECT_EQ(o.status, 2) << c.name;
    EXPECT_NE(o.err.find(c.said), std::string::npos) << c.name << ": " << o.err;
    c.after();
    EXPECT_EQ(readFile(temp().file("p-报告.csv")), reportBytes) << c.name;
  }
  EXPECT_EQ(readFile(package), bytes);
}

TEST_F(ReportCommand, CheckSaysWhatIsNoPackage) {
  ASSERT_EQ(generate({"1000001"}, temp().file("five.csv")).status, 0);
  // Switches later runs to layout 4. The checks below run with this option too, and five.csv must
  // still pass, so the layout cannot be taken from the option.
  writeFile(temp().file("options.ini"), text::utf8ToGbk("[SAVE]\r\ntype=4\r\n"));
  ASSERT_EQ(generate({"1000001"}, temp().file("four.csv")).status, 0);
  writeFile(temp().file("empty.csv"), "");
  const struct {
    std::string path;
    int status;
  } cases[] = {
      {temp().file("five.csv"), 0},    {temp().file("four.csv"), 0}, {temp().file("items.txt"), 2},
      {temp().file("empty.csv"), 2},   {temp().file("five"), 2},  // the picture folder
      {temp().file("missing.csv"), 2},
  };
  for (const auto& c : cases) {
    const testing::ProgramRun o = run({"check", c.path});
    EXPECT_EQ(o.status, c.status) << c.path << o.err;
  }
}

TEST_F(ReportCommand, AReportNameTakenByAnotherFileIsKept) {
  // A file the program did not write stands under the report's name. It must keep its bytes, and
  // the report goes to the next free name, here with -2.
  writeFile(temp().file("p-报告.csv"), "my notes");
  const testing::ProgramRun o = generate({"1000001"}, temp().file("p.csv"));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(readFile(temp().file("p-报告.csv")), "my notes");
  EXPECT_NE(o.out.find("报告：" + temp().file("p-报告-2.csv")), std::string::npos) << o.out;
  EXPECT_EQ(report("p-报告-2.csv"),
            "宝贝ID,标题,结果,原因,地址\r\n1000001," + kTitle + ",已复制,,http://item.example/1000001\r\n");
}

TEST_F(ReportCommand, TitlesAreCutOnlyWhenAsked) {
  writeFile(temp().file("options.ini"), text::utf8ToGbk("[CHECK]\r\nfix_title=真\r\n"));
  const testing::ProgramRun o = generate({"1000202"}, temp().file("p.csv"));
  ASSERT_EQ(o.status, 0) << o.err;
  // The long title without its last character: 30 characters, 60 bytes.
  const std::string cut = "超长标题超长标题超长标题超长标题超长标题超长标题超长标题一二";
  EXPECT_NE(readFile(temp().file("p.csv")).find(text::utf8ToGbk("\"" + cut + "\",")), std::string::npos);
  // Both lines carry the title as cut; the original survives in the finding's reason, where the
  // seller can look it up.
  EXPECT_EQ(report("p-报告.csv"),
            "宝贝ID,标题,结果,原因,地址\r\n1000202," + cut + ",已复制,,http://item.example/1000202\r\n1000202," + cut +
                ",检查提示,标题超过 60 字节（30 个汉字），已截短；原标题：" + kLongTitle + ",\r\n");
}


// One call a day per credential, banned to Beijing midnight: the rows never
// asked for each have their line, saying when the allowance is free again.
TEST_F(ReportCommand, RowsLeftForTheAllowanceSayWhenItIsFreeAgain) {
  std::string why;
  ASSERT_TRUE(sim::setAllowanceModes(sim(), {{"per_day", "1"}}, why)) << why;
  const std::vector<std::string> ids = {"1000001", "1000002", "1000003", "1000004", "1000005"};
  const testing::ProgramRun o = generate(ids, temp().file("p.csv"));
  // Lifted before the first ASSERT on the run, which could otherwise leave the test with the limit
  // still set.
  sim::setAllowanceModes(sim(), {}, why);
  ASSERT_EQ(o.status, 75) << o.err;
  const std::string spent = "接口调用额度已用完：3 个宝贝留在列表中，";
  const std::size_t at = o.out.find(spent);
  ASSERT_NE(at, std::string::npos) << o.out;
  // The five bytes right after the message are the time. It is taken from the output, as it
  // depends on when the test runs, and each report line must give the same one.
  const std::string freeAt = o.out.substr(at + spent.size(), 5);  // HH:MM
  const std::string list = text::gbkToUtf8(readFile(temp().file("items.txt")));

  const std::vector<std::string> lines = text::splitAll(report("p-报告.csv"), "\n");
  ASSERT_EQ(lines.size(), ids.size() + 1) << report("p-报告.csv");  // the header, the rows
  int left = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string& line = lines[i + 1];
    SCOPED_TRACE(line);
    ASSERT_EQ(line.rfind(ids[i] + ",", 0), 0u);
    // The list file tells which rows were left: copied ones are gone from it. The bars on both
    // sides match the id's own field, not the name or the address.
    const bool stayed = list.find("||" + ids[i] + "||") != std::string::npos;
    if (!stayed) {
      // The split at line feeds keeps the carriage return, which here pins the address to the end
      // of the line.
      EXPECT_NE(line.find(",已复制,,http://item.example/" + ids[i] + "\r"), std::string::npos);
      continue;
    }
    ++left;
    EXPECT_NE(line.find(",宝贝" + ids[i] + ",因接口额度未复制,接口调用额度已用完，"), std::string::npos);
    EXPECT_NE(line.find(" " + freeAt + " 后可以继续,http://item.example/" + ids[i] + "\r"), std::string::npos);
  }
  // Agrees with the number in the program's message: two of the five rows were copied.
  EXPECT_EQ(left, 3);
}

}  // namespace
}  // namespace fenlio::report
