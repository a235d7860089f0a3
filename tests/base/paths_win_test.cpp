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
  paths::overrideProgramDir({});
}

TEST(PathsOnWindows, BothSeparatorsEndAFolder) {
  EXPECT_EQ(paths::parentOf("C:\\Users\\a\\list.txt"), "C:\\Users\\a");
  EXPECT_EQ(paths::parentOf("C:/Users/a\\list.txt"), "C:/Users/a");
  EXPECT_EQ(paths::join("C:\\data\\", "deploy.ini"), "C:\\data\\deploy.ini");
}

}  // namespace
}  // namespace fenlio
