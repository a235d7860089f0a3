#pragma once
// The simulator on a free loopback port for one window test, with a fresh
// folder that stands for the program's folder and a deploy.ini in it that
// points at the simulator. Routes of a test's own go in before start().
#include <memory>
#include <string>

#include "base/paths.h"
#include "sim/simulator.h"
#include "support/simfixture.h"
#include "support/tempdir.h"

namespace fenlio::testing {

class SimulatedServices {
 public:
  SimulatedServices() {
    paths::overrideProgramDir(temp_.path());
    sim::SimOptions options;
    options.dataDir = FENLIO_SIM_DATA_DIR;
    sim_ = std::make_unique<sim::Simulator>(options);
    sim::installAll(*sim_);
  }
  ~SimulatedServices() {
    sim_->stop();
    paths::overrideProgramDir({});
  }
  SimulatedServices(const SimulatedServices&) = delete;
  SimulatedServices& operator=(const SimulatedServices&) = delete;

  // Listens and writes deploy.ini; false when the simulator cannot listen.
  bool start() {
    const int port = sim_->start(0);
    if (port <= 0) return false;
    const sim::SimOptions& o = sim_->options();
    deployFile_ = writeDeployFile(temp_.path(), port, o.keyRotation, o.secretRotation);
    return true;
  }

  TempDir& temp() { return temp_; }
  sim::Simulator& sim() { return *sim_; }
  const std::string& deployFile() const { return deployFile_; }

 private:
  TempDir temp_;
  std::unique_ptr<sim::Simulator> sim_;
  std::string deployFile_;
};

}  // namespace fenlio::testing
