#include "base/deployment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "base/paths.h"
#include "platform/files.h"
#include "platform/process.h"
#include "scoped_env.h"
#include "support/seller_text.h"
#include "support/simfixture.h"
#include "support/tempdir.h"
#include "support/test_system.h"

namespace fenlio {
namespace {

TEST(Deployment, ReadsEveryKey) {
  testing::TempDir dir;
  const std::string path = testing::writeDeployFile(dir.path(), 8931, 3, 11);
  std::string error;
  const auto d = loadDeployment(path, error);
  ASSERT_TRUE(d.has_value()) << error;
  EXPECT_EQ(d->gateway, "http://gw.fenlio.localhost:8931");
  EXPECT_EQ(d->item_host, "item.fenlio.localhost:8931");
  EXPECT_EQ(d->key_rotation, 3);
  EXPECT_EQ(d->secret_rotation, 11);
}

TEST(Deployment, MissingFileOrKeyNamesTheFileAndKey) {
  testing::TempDir dir;
  std::string error;
  EXPECT_FALSE(loadDeployment(dir.file("nope.ini"), error).has_value());
  EXPECT_NE(error.find("nope.ini"), std::string::npos);
  testing::writeFile(dir.file("d.ini"), "[services]\r\ngateway=http://x\r\n");
  EXPECT_FALSE(loadDeployment(dir.file("d.ini"), error).has_value());
  EXPECT_NE(error.find("credential_base"), std::string::npos);
  EXPECT_NE(error.find("d.ini"), std::string::npos);
  const std::string good = testing::readFile(testing::writeDeployFile(dir.path(), 1, 3, 11));
  testing::writeFile(dir.file("bad.ini"), good.substr(0, good.find("secret_rotation")) + "secret_rotation=abc\r\n");
  EXPECT_FALSE(loadDeployment(dir.file("bad.ini"), error).has_value());
  EXPECT_NE(error.find("secret_rotation"), std::string::npos);
}

// Which deploy.ini is used, for each set of files present. The program
// lives in <root>/bin; the user's configuration folder is <root>/config/fenlio.
TEST(Deployment, AllowanceKeysAreOptionalAndBounded) {
  testing::TempDir dir;
  const std::string good = testing::readFile(testing::writeDeployFile(dir.path(), 1, 3, 11));
  struct Case {
    std::string section;  // appended to the file
    bool ok;
    int perMinute, perDay, maxWait;
    std::string named;  // what the error must name
  };
  const std::vector<Case> cases = {
      {"", true, 0, 0, 15, ""},
      {"[allowance]\r\nper_minute=\r\nper_day=\r\nmax_wait_minutes=\r\n", true, 0, 0, 15, ""},
      {"[allowance]\r\nper_minute=40\r\nper_day= 5000 \r\nmax_wait_minutes=0\r\n", true, 40, 5000, 0, ""},
      {"[allowance]\r\nper_minute=0\r\n", false, 0, 0, 0, "[allowance] per_minute"},
      {"[allowance]\r\nper_day=many\r\n", false, 0, 0, 0, "[allowance] per_day"},
      {"[allowance]\r\nper_day=-5\r\n", false, 0, 0, 0, "[allowance] per_day"},
      {"[allowance]\r\nper_day=1000000000\r\n", false, 0, 0, 0, "[allowance] per_day"},
      {"[allowance]\r\nper_minute=99999999999999999999\r\n", false, 0, 0, 0, "[allowance] per_minute"},
      {"[allowance]\r\nmax_wait_minutes=1441\r\n", false, 0, 0, 0, "[allowance] max_wait_minutes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section);
    testing::writeFile(dir.file("a.ini"), good + c.section);
    std::string error;
    const auto d = loadDeployment(dir.file("a.ini"), error);
    ASSERT_EQ(d.has_value(), c.ok) << error;
    if (!c.ok) {
      EXPECT_NE(error.find(c.named), std::string::npos) << error;
      EXPECT_NE(error.find("a.ini"), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(d->allowance.perMinute, c.perMinute);
    EXPECT_EQ(d->allowance.perDay, c.perDay);
    EXPECT_EQ(d->allowance.maxWaitMinutes, c.maxWait);
  }
}

TEST(Deployment, LookupTakesTheFirstPlaceThatHasTheFile) {
  struct Case {
    const char* what;
    const char* given;     // --deploy
    const char* env;       // FENLIO_DEPLOY (nullptr: unset)
    bool besideProgram;    // <root>/bin/deploy.ini exists
    bool inUserFolder;     // <root>/config/fenlio/deploy.ini exists
    const char* expected;  // "<root>/..." or an absolute path
  };
  const Case cases[] = {
      {"--deploy wins over everything", "/x/given.ini", "/y/env.ini", true, true, "/x/given.ini"},
      {"FENLIO_DEPLOY wins over the files, even when missing", "", "/y/env.ini", true, true, "/y/env.ini"},
      {"an empty FENLIO_DEPLOY counts as unset", "", "", true, true, "<root>/bin/deploy.ini"},
      {"beside the program before the user's folder", "", nullptr, true, true, "<root>/bin/deploy.ini"},
      {"the user's folder when nothing is beside the program", "", nullptr, false, true,
       "<root>/config/fenlio/deploy.ini"},
      {"the system's file when no other exists", "", nullptr, false, false, "<system>/deploy.ini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir root;
    std::filesystem::create_directories(testing::fsPath(root.file("bin")));
    testing::ScopedEnv env;
    env.set("FENLIO_DEPLOY", c.env != nullptr ? std::optional<std::string>(c.env) : std::nullopt);
    // The user's settings folder as each system names it.
    env.set("XDG_CONFIG_HOME", root.file("config"));
    env.set("APPDATA", root.file("config"));
    const std::string user = paths::userConfigDir();
    std::filesystem::create_directories(platform::pathFromUtf8(user));
    if (c.besideProgram) testing::writeFile(root.file("bin/deploy.ini"), "");
    if (c.inUserFolder) testing::writeFile(paths::join(user, "deploy.ini"), "");
    paths::overrideProgramDir(root.file("bin"));
    std::string expected = c.expected;
    if (expected == "<root>/config/fenlio/deploy.ini") expected = paths::join(user, "deploy.ini");
    if (expected.starts_with("<root>")) expected = root.path() + expected.substr(6);
    if (expected == "<system>/deploy.ini") expected = paths::join(platform::systemSettingsFolder(), "deploy.ini");
    EXPECT_EQ(deploymentPath(c.given), expected);
    paths::overrideProgramDir({});
  }
}

TEST(Deployment, AnAuthorityToTrustIsOptionalAndMustHoldACertificate) {
  testing::TempDir dir;
  const std::string base = testing::readFile(testing::writeDeployFile(dir.path(), 1, 3, 11));
  const std::string authority = FENLIO_SOURCE_DIR "/sim/data/tls/ca.pem";
  testing::writeFile(dir.file("ca.pem"), testing::readFile(authority));
  testing::writeFile(dir.file("key.pem"), "-----BEGIN PRIVATE KEY-----\n-----END PRIVATE KEY-----\n");
  // A certificate at the start of more than any certificate file holds.
  testing::writeFile(dir.file("huge.pem"), testing::readFile(authority) + std::string(1024 * 1024, '\n'));
  const std::string deviceLine = "ca_file=" + testing::nullDevice();
  const std::string deviceError = "ca_file 的证书文件无法读取：" + testing::nullDevice() + "（这是一个设备";
  struct Case {
    const char* line;       // added to [services]; empty: none
    std::string caFile;     // what loads; empty: nothing loads...
    const char* errorPart;  // ...and the error says this
  };
  const Case cases[] = {
      {"", "", nullptr},
      {"ca_file=", "", nullptr},
      {"ca_file=ca.pem", dir.file("ca.pem"), nullptr},  // beside the deploy.ini
      {"ca_file= /absent/ca.pem", "", "ca_file 的证书文件无法读取：/absent/ca.pem（文件或文件夹不存在"},
      {"ca_file=.", "", "ca_file 的证书文件无法读取"},
      {"ca_file=key.pem", "", "ca_file 的文件中没有 PEM 证书"},
      // A device is refused unread (an endless one would be read until memory runs out).
      {deviceLine.c_str(), "", deviceError.c_str()},
      {"ca_file=huge.pem", "", "大于 1 MiB，证书文件不会这么大"},
  };
  for (const Case& c : cases) {
    std::string text = base;
    text.insert(text.find("[credentials]"), std::string(c.line) + "\r\n");
    testing::writeFile(dir.file("d.ini"), text);
    std::string error;
    const auto d = loadDeployment(dir.file("d.ini"), error);
    if (c.errorPart == nullptr) {
      ASSERT_TRUE(d.has_value()) << c.line << ": " << error;
      EXPECT_EQ(d->ca_file, c.caFile) << c.line;
    } else {
      EXPECT_FALSE(d.has_value()) << c.line;
      EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.line << ": " << error;
      EXPECT_NE(error.find("d.ini"), std::string::npos) << error;
      // Shown in the start-up message: Chinese but for the file, its keys and the system's words.
      EXPECT_EQ(testing::englishWordIn(error, {dir.file("d.ini"), dir.file("key.pem"), dir.file("huge.pem"), dir.path(),
                                               "/absent/ca.pem", testing::nullDevice(), "ca_file", "services", "PEM"}),
                "")
          << error;
    }
  }
  // The simulator's own deploy.ini for its https listener names its authority.
  testing::writeFile(dir.file("tls.ini"), sim::tlsDeployIniFor(8932, 3, 11, authority));
  std::string error;
  const auto d = loadDeployment(dir.file("tls.ini"), error);
  ASSERT_TRUE(d.has_value()) << error;
  EXPECT_EQ(d->gateway, "https://gw.fenlio.localhost:8932");
  EXPECT_EQ(d->ca_file, authority);
}

TEST(Deployment, PathPrecedence) {
  EXPECT_EQ(deploymentPath("/x/given.ini"), "/x/given.ini");
  testing::setEnvironment("FENLIO_DEPLOY", "/y/env.ini");
  EXPECT_EQ(deploymentPath(), "/y/env.ini");
  testing::setEnvironment("FENLIO_DEPLOY", std::nullopt);
  EXPECT_EQ(platform::utf8FromPath(platform::pathFromUtf8(deploymentPath()).filename()), "deploy.ini");
}

}  // namespace
}  // namespace fenlio
