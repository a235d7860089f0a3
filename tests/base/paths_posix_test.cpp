// The user's folders as Linux has them (XDG variables, $HOME, the account's
// entry) and a read-only program folder by its permission bits; Windows'
// folders are in paths_win_test.cpp.
#include "base/paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "scoped_env.h"
#include "support/tempdir.h"

namespace fenlio {
namespace {

// A program folder in a temporary root, with the user's folders under it too.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.file("bin"));
    env_.set("HOME", root_.file("home"));
    env_.set("XDG_CONFIG_HOME", std::nullopt);
    env_.set("XDG_DATA_HOME", std::nullopt);
    paths::overrideProgramDir(root_.file("bin"));
  }
  void TearDown() override { paths::overrideProgramDir({}); }

  testing::TempDir root_;
  testing::ScopedEnv env_;
};


// Like /usr/bin run by root: the folder can be written, but the program was
// installed (no deploy.ini beside it), so its files go to the user's folders.
TEST_F(PathsTest, InstalledProgramUsesTheUsersFoldersEvenWhenItsFolderIsWritable) {
  ASSERT_EQ(::access(root_.file("bin").c_str(), W_OK), 0);
  EXPECT_FALSE(paths::keepsFilesBesideProgram());
  EXPECT_EQ(paths::configDir(), root_.file("home/.config/fenlio"));
  EXPECT_EQ(paths::dataDir(), root_.file("home/.local/share/fenlio"));
  EXPECT_EQ(paths::defaultOptionsPath(), root_.file("home/.config/fenlio/options/options.ini"));
}

TEST_F(PathsTest, ReadOnlyPortableFolderUsesTheUsersFolders) {
  if (::geteuid() == 0) GTEST_SKIP() << "root can write a read-only folder";
  testing::writeFile(root_.file("bin/deploy.ini"), "");
  ASSERT_EQ(::chmod(root_.file("bin").c_str(), 0555), 0);
  const bool beside = paths::keepsFilesBesideProgram();
  const std::string config = paths::configDir();
  ::chmod(root_.file("bin").c_str(), 0755);
  EXPECT_FALSE(beside);
  EXPECT_EQ(config, root_.file("home/.config/fenlio"));
}

TEST_F(PathsTest, UserFoldersFollowTheXdgVariablesOnlyWhenAbsolute) {
  struct Case {
    const char* what;
    const char* configHome;  // nullptr: unset
    const char* dataHome;
    std::string config;  // relative to the root
    std::string data;
  };
  const Case cases[] = {
      {"unset", nullptr, nullptr, "home/.config/fenlio", "home/.local/share/fenlio"},
      {"absolute", "/xdg/c", "/xdg/d", "", ""},
      {"relative ones are ignored", "rel/c", "rel/d", "home/.config/fenlio", "home/.local/share/fenlio"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedEnv env;
    env.set("XDG_CONFIG_HOME", c.configHome != nullptr ? std::optional<std::string>(c.configHome) : std::nullopt);
    env.set("XDG_DATA_HOME", c.dataHome != nullptr ? std::optional<std::string>(c.dataHome) : std::nullopt);
    const std::string config = c.config.empty() ? std::string(c.configHome) + "/fenlio" : root_.file(c.config);
    const std::string data = c.data.empty() ? std::string(c.dataHome) + "/fenlio" : root_.file(c.data);
    EXPECT_EQ(paths::userConfigDir(), config);
    EXPECT_EQ(paths::userDataDir(), data);
  }
}

// Without $HOME the account's home folder is used, not a shared one such as /tmp.
TEST_F(PathsTest, MissingHomeFallsBackToTheAccountsHomeFolder) {
  const passwd* account = ::getpwuid(::getuid());
  if (account == nullptr || account->pw_dir == nullptr || account->pw_dir[0] != '/')
    GTEST_SKIP() << "this account has no home folder entry";
  const std::string home = account->pw_dir;
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/home"}) {
    SCOPED_TRACE(value != nullptr ? value : "(unset)");
    testing::ScopedEnv env;
    env.set("HOME", value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    EXPECT_EQ(paths::userConfigDir(), home + "/.config/fenlio");
    EXPECT_EQ(paths::configDir(), home + "/.config/fenlio");
  }
}

}  // namespace
}  // namespace fenlio
