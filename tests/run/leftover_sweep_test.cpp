// What a killed run left goes before the next run; other programs' files in
// the same folders stay.
#include "run/leftover_sweep.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "support/program_run.h"
#include "support/tempdir.h"

namespace fenlio::engine {
namespace {

namespace fs = std::filesystem;

std::string deadPid() { return std::to_string(testing::endedProcessId()); }

TEST(LeftoverSweep, OnlyThisProgramsTemporariesGoAndEachIsLogged) {
  testing::TempDir dir;
  const std::string dead = deadPid();
  const std::string hash(32, 'a');
  fs::create_directories(testing::fsPath(dir.file("p/标题")));
  const std::set<std::string> ours = {
      "p.csv.tmp" + dead + "_0",                         // the package
      "p.csv.journal.tmp" + dead + "_1",                 // its journal
      "p-报告.csv.tmp" + dead + "_4",                    // its report
      "p/" + hash + ".tbi.part" + dead + "_2",           // a main picture
      "p/标题/0123456789abcdef.jpg.part" + dead + "_3",  // a description picture
  };
  const std::set<std::string> theirs = {
      "myreport.doc.tmp" + dead + "_0",        "other.csv.tmp" + dead + "_0",
      "p-报告-2.csv.tmp" + dead + "_0",  // not the name the report takes now
      "p/holiday.jpg.part" + dead + "_1",      "p/" + hash + ".tbi.bak.part" + dead + "_1",
      "p/标题/holiday.jpg.part" + dead + "_1",
  };
  for (const auto& name : ours) testing::writeFile(dir.file(name), "half");
  for (const auto& name : theirs) testing::writeFile(dir.file(name), "keep");

  const std::vector<std::string> lines = sweepRunLeftovers(dir.file("p.csv"), dir.file("p"));
  for (const auto& name : ours) EXPECT_FALSE(fs::exists(testing::fsPath(dir.file(name)))) << name;
  for (const auto& name : theirs) EXPECT_EQ(testing::readFile(dir.file(name)), "keep") << name;
  ASSERT_EQ(lines.size(), ours.size());
  for (const auto& name : ours) {
    bool named = false;
    for (const auto& line : lines) named = named || line.find(dir.file(name)) != std::string::npos;
    EXPECT_TRUE(named) << name;
  }
}

}  // namespace
}  // namespace fenlio::engine
