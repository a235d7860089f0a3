/*
 * Gives each test a simulator of its own and a deployment that leads to it. SetUp() must listen
 * before it writes deploy.ini, since port 0 leaves the choice of port to the start and the file
 * needs the real number.
 */
#include "support/simfixture.h"

#include "platform/process.h"

namespace fenlio::testing {

std::string writeDeployFile(const std::string& dir, int port, int keyRotation, int secretRotation) {
  const std::string path = dir + "/deploy.ini";
  writeFile(path, sim::deployIniFor(port, keyRotation, secretRotation));
  return path;
}

sim::SimOptions SimFixture::simOptions() const {
  sim::SimOptions o;
  o.dataDir = FENLIO_SOURCE_DIR "/sim/data";
  return o;
}

void SimFixture::SetUp() {
  platform::ignoreBrokenPipe();
  const sim::SimOptions options = simOptions();
  sim_ = std::make_unique<sim::Simulator>(options);
  sim::installAll(*sim_);
  const int port = sim_->start(0);
  ASSERT_GT(port, 0) << "the simulator could not listen";
  deployFile_ = writeDeployFile(temp_.path(), port, sim_->options().keyRotation, sim_->options().secretRotation);
  std::string error;
  auto d = loadDeployment(deployFile_, error);
  ASSERT_TRUE(d.has_value()) << error;
  deployment_ = *d;
}

void SimFixture::TearDown() {
  // GoogleTest calls TearDown() after a failed SetUp() too, so sim_ may still be null.
  if (sim_) sim_->stop();
  sim_.reset();
}

}  // namespace fenlio::testing
