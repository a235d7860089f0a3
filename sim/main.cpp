// fenlio-sim: every outside service of Fenlio on 127.0.0.1, for tests and demos.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "base/filesys.h"
#include "base/paths.h"
#include "sim/simulator.h"

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

int usage(const char* error) {
  if (error != nullptr) std::cerr << "fenlio-sim: " << error << "\n";
  std::cerr << "usage: fenlio-sim [--port N] [--data DIR] [--latency-ms N] [--pairs N] [--fault NAME]\n"
               "                  [--key-rotation N] [--secret-rotation N]\n"
               "Serves the credential document, the REST gateway, shops, item pages and\n"
               "pictures on 127.0.0.1 at <service>.fenlio.localhost:PORT.\n"
               "Faults: none latency hang 500 truncated malformed empty\n";
  return error != nullptr ? 2 : 0;
}

// Installed, the data lies at a fixed place relative to the program; run from
// a build folder, the program reads it from the source tree.
std::string defaultDataDir() {
  const std::string installed = fenlio::paths::join(fenlio::paths::programDir(), FENLIO_SIM_INSTALLED_DATA);
  return fenlio::files::isDirectory(installed) ? installed : FENLIO_SIM_DATA_DIR;
}

bool readInt(const char* text, int& out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0 || v > 1000000) return false;
  out = static_cast<int>(v);
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  fenlio::sim::SimOptions options;
  options.dataDir = defaultDataDir();
  int port = 0;
  std::string fault;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* value = nullptr;
    if (arg == "--help" || arg == "-h") return usage(nullptr);
    if (arg == "--port" || arg == "--latency-ms" || arg == "--pairs" || arg == "--key-rotation" ||
        arg == "--secret-rotation") {
      value = next();
      int n = 0;
      if (value == nullptr || !readInt(value, n)) return usage(("bad value for " + arg).c_str());
      if (arg == "--port")
        port = n;
      else if (arg == "--latency-ms")
        options.latencyMs = n;
      else if (arg == "--pairs")
        options.pairCount = n;
      else if (arg == "--key-rotation")
        options.keyRotation = n;
      else
        options.secretRotation = n;
    } else if (arg == "--data") {
      value = next();
      if (value == nullptr) return usage("--data needs a folder");
      options.dataDir = value;
    } else if (arg == "--fault") {
      value = next();
      if (value == nullptr) return usage("--fault needs a name");
      fault = value;
    } else {
      return usage(("unknown argument " + arg).c_str());
    }
  }
  fenlio::sim::Simulator sim(options);
  fenlio::sim::installAll(sim);
  if (!fault.empty()) sim.setFault(fenlio::sim::faultFromName(fault));
  if (sim.start(port) < 0) {
    std::cerr << "fenlio-sim: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  std::cout << "fenlio-sim listening on 127.0.0.1:" << sim.port() << std::endl;
  while (stopRequested == 0) pause();
  sim.stop();
  return 0;
}
