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

TEST(Deployment, PathPrecedence) {
  EXPECT_EQ(deploymentPath("/x/given.ini"), "/x/given.ini");
  ::setenv("FENLIO_DEPLOY", "/y/env.ini", 1);
  EXPECT_EQ(deploymentPath(), "/y/env.ini");
  ::unsetenv("FENLIO_DEPLOY");
  EXPECT_TRUE(deploymentPath().ends_with("/deploy.ini"));
}

}  // namespace
}  // namespace fenlio
