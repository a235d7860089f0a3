// The user's folders as Windows has them.
#include <gtest/gtest.h>

#include "base/paths.h"
#include "scoped_env.h"
#include "support/tempdir.h"

namespace fenlio {
namespace {

TEST(PathsOnWindows, SettingsInTheRoamingFolderAndTheRecordInTheLocalOne) {
  testing::TempDir root;
  testing::ScopedEnv env;
  env.set("APPDATA", root.path() + "\\Roaming");
  env.set("LOCALAPPDATA", root.path() + "\\Local");
  EXPECT_EQ(paths::userConfigDir(), root.path() + "\\Roaming\\Fenlio");
  EXPECT_EQ(paths::userDataDir(), root.path() + "\\Local\\Fenlio");
  // An installed program (no deploy.ini beside it) keeps its files there.
  paths::overrideProgramDir(root.file("bin"));
  EXPECT_EQ(paths::configDir(), root.path() + "\\Roaming\\Fenlio");
  EXPECT_EQ(paths::dataDir(), root.path() + "\\Local\\Fenlio");
  // Files in them are named as Windows names the folders, not "Fenlio/options".
  EXPECT_EQ(paths::defaultOptionsPath(), root.path() + "\\Roaming\\Fenlio\\options\\options.ini");
  EXPECT_EQ(paths::join(paths::dataDir(), "fenlio.db"), root.path() + "\\Local\\Fenlio\\fenlio.db");
  paths::overrideProgramDir({});
}

TEST(PathsOnWindows, BothSeparatorsEndAFolder) {
  EXPECT_EQ(paths::parentOf("C:\\Users\\a\\list.txt"), "C:\\Users\\a");
  EXPECT_EQ(paths::parentOf("C:/Users/a\\list.txt"), "C:/Users/a");
  EXPECT_EQ(paths::join("C:\\data\\", "deploy.ini"), "C:\\data\\deploy.ini");
}

// A name goes on with the folder's last separator: "/" where the program
// keeps the path so (what the record and the journal hold stays as it was).
TEST(PathsOnWindows, AJoinedNameTakesTheFoldersSeparator) {
  EXPECT_EQ(paths::join("C:\\Users\\a", "deploy.ini"), "C:\\Users\\a\\deploy.ini");
  EXPECT_EQ(paths::join("C:/Users/a", "shop-20261230-1000.csv"), "C:/Users/a/shop-20261230-1000.csv");
  EXPECT_EQ(paths::join("C:\\Users/a", "x.csv"), "C:\\Users/a/x.csv");
  EXPECT_EQ(paths::join("C:/Users\\a", "x.csv"), "C:/Users\\a\\x.csv");
}

}  // namespace
}  // namespace fenlio
