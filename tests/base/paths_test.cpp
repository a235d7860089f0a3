/*
 * Checks where the program keeps its files when a deploy.ini lies beside it, and how paths are
 * split and joined. The fixture points the program folder at a temporary one before each test and
 * takes the override back afterwards, so no later test sees it.
 */
#include "base/paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/tempdir.h"

namespace fenlio {
namespace {

// A program folder in a temporary root.
class ProgramFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(testing::fsPath(root_.file("bin")));
    paths::overrideProgramDir(root_.file("bin"));
  }
  void TearDown() override { paths::overrideProgramDir({}); }

  testing::TempDir root_;
};

TEST_F(ProgramFolderTest, BuildFolderKeepsTheFilesBesideTheProgram) {
  // Its presence is enough: the file is empty.
  testing::writeFile(root_.file("bin/deploy.ini"), "");
  EXPECT_TRUE(paths::keepsFilesBesideProgram());
  EXPECT_EQ(paths::configDir(), root_.file("bin"));
  EXPECT_EQ(paths::dataDir(), root_.file("bin"));
  EXPECT_EQ(paths::defaultOptionsPath(), root_.file("bin/options/options.ini"));
}

TEST(Paths, ParentAndJoin) {
  struct Case {
    const char* path;
    const char* parent;
  };
  // A bare name has "." as its parent, not an empty string.
  for (const auto& c :
       {Case{"/usr/bin/fenlio", "/usr/bin"}, Case{"/fenlio", "/"}, Case{"fenlio", "."}, Case{"a/b", "a"}}) {
    EXPECT_EQ(paths::parentOf(c.path), c.parent) << c.path;
  }
  EXPECT_EQ(paths::join("/etc/fenlio", "deploy.ini"), "/etc/fenlio/deploy.ini");
  EXPECT_EQ(paths::join("/etc/fenlio/", "deploy.ini"), "/etc/fenlio/deploy.ini");
  EXPECT_EQ(paths::join("", "deploy.ini"), "deploy.ini");
}

}  // namespace
}  // namespace fenlio
