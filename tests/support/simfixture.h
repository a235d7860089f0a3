#pragma once
// Runs the simulator in-process on a free loopback port for one test, with a
// deploy.ini pointing at it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/deployment.h"
#include "sim/simulator.h"
#include "support/tempdir.h"

namespace fenlio::testing {

class SimFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Options used by SetUp; override options() in a subclass to change them.
  virtual sim::SimOptions simOptions() const;

  sim::Simulator& sim() { return *sim_; }
  const Deployment& deployment() const { return deployment_; }
  const std::string& deployFile() const { return deployFile_; }
  TempDir& temp() { return temp_; }

 private:
  std::unique_ptr<sim::Simulator> sim_;
  Deployment deployment_;
  std::string deployFile_;
  TempDir temp_;
};

// Writes a deploy.ini for a simulator on `port` and returns its path.
std::string writeDeployFile(const std::string& dir, int port, int keyRotation, int secretRotation);

}  // namespace fenlio::testing
