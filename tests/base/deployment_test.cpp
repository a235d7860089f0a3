#include "base/deployment.h"

#include <gtest/gtest.h>

#include "support/simfixture.h"
#include "support/tempdir.h"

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

TEST(Deployment, AnAuthorityToTrustIsOptionalAndMustHoldACertificate) {
  testing::TempDir dir;
  const std::string base = testing::readFile(testing::writeDeployFile(dir.path(), 1, 3, 11));
  const std::string authority = FENLIO_SOURCE_DIR "/sim/data/tls/ca.pem";
  testing::writeFile(dir.file("ca.pem"), testing::readFile(authority));
  testing::writeFile(dir.file("key.pem"), "-----BEGIN PRIVATE KEY-----\n-----END PRIVATE KEY-----\n");
  struct Case {
    const char* line;       // added to [services]; empty: none
    std::string caFile;     // what loads; empty: nothing loads...
    const char* errorPart;  // ...and the error says this
  };
  const Case cases[] = {
      {"", "", nullptr},
      {"ca_file=", "", nullptr},
      {"ca_file=ca.pem", dir.file("ca.pem"), nullptr},  // beside the deploy.ini
      {"ca_file= /absent/ca.pem", "", "ca_file cannot be read: /absent/ca.pem"},
      {"ca_file=.", "", "ca_file cannot be read"},
      {"ca_file=key.pem", "", "ca_file holds no PEM certificate"},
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
  ::setenv("FENLIO_DEPLOY", "/y/env.ini", 1);
  EXPECT_EQ(deploymentPath(), "/y/env.ini");
  ::unsetenv("FENLIO_DEPLOY");
  EXPECT_TRUE(deploymentPath().ends_with("/deploy.ini"));
}

}  // namespace
}  // namespace fenlio
