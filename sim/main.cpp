// fenlio-sim: every outside service of Fenlio on 127.0.0.1, for tests and demos.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/filesys.h"
#include "base/paths.h"
#include "platform/process.h"
#include "sim/allowance_modes.h"
#include "sim/simulator.h"

namespace {
// The signal handler does no more than set this flag; main polls it and does the actual shutdown
// on its own thread.
std::atomic<bool> stopRequested{false};
void onSignal(int) { stopRequested = true; }

// Returns the exit status for main: 2 when there is an error to report, 0 when help was asked for.
int usage(const char* error) {
  if (error != nullptr) std::cerr << "fenlio-sim: " << error << "\n";
  std::cerr << "usage: fenlio-sim [--port N] [--data DIR] [--latency-ms N] [--pairs N] [--fault NAME]\n"
               "                  [--key-rotation N] [--secret-rotation N]\n"
               "                  [--tls-port N] [--tls-cert FILE] [--no-tls] [--https-addresses] [--rtt-ms N]\n"
               "Serves the credential document, the REST gateway, shops, item pages and\n"
               "pictures on 127.0.0.1 at <service>.fenlio.localhost:PORT, and the same over\n"
               "https at TLS-PORT (default: a free port) with a certificate of the test\n"
               "authority DIR/tls/ca.pem (name it as ca_file in a test deploy.ini), or with\n"
               "FILE, a certificate for the key DIR/tls/server.key.\n"
               "  --https-addresses  addresses in answers (pictures, pages) name the https port\n"
               "  --rtt-ms N         clients reach both ports through relays that give the\n"
               "                     traffic a round trip of N ms (a new connection carries\n"
               "                     nothing before one round trip); counts printed at exit\n"
               "Faults: none latency hang 500 truncated malformed empty\n"
               "The gateway's allowance (also at run time: GET gw.fenlio.localhost:PORT/sim/allowance?per_day=N&...):\n"
               "  --limit-per-minute N  calls per credential per minute (--minute-seconds S: its length)\n"
               "  --limit-per-day N     calls per credential per day (--day-seconds S: shorter days)\n"
               "  --limit-per-second N  calls of the method per second over every credential\n"
               "  --ban-seconds N|none  the ban length the answers state (default: to the window's end)\n";
  return error != nullptr ? 2 : 0;
}

// Installed, the data lies at a fixed place relative to the program; run from
// a build folder, the program reads it from the source tree.
std::string defaultDataDir() {
  // The installed folder is preferred when it exists, otherwise the source tree path set at build
  // time is used. --data replaces either one.
  const std::string installed = fenlio::paths::join(fenlio::paths::programDir(), FENLIO_SIM_INSTALLED_DATA);
  return fenlio::files::isDirectory(installed) ? installed : FENLIO_SIM_DATA_DIR;
}

// Accepts a whole decimal number from 0 to 1000000 and leaves `out` alone on failure. "12x" fails
// because text is left over, an empty string because nothing was read, and a number too large for
// long because strtol then returns its limit, which is out of range.
bool readInt(const char* text, int& out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0 || v > 1000000) return false;
  out = static_cast<int>(v);
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  // Done before any socket is opened, so that writing to a client that has gone away does not end
  // the process.
  fenlio::platform::ignoreBrokenPipe();
  fenlio::sim::SimOptions options;
  options.dataDir = defaultDataDir();
  int port = 0;
  std::string fault;
  options.https = true;
  fenlio::sim::AllowanceModes allowance;
  // Maps each command-line option to the name setAllowanceMode knows it by. A new allowance option
  // needs an entry here and a line in the usage text.
  const std::map<std::string, std::string> allowanceOptions = {
      {"--limit-per-minute", "per_minute"}, {"--minute-seconds", "minute_seconds"}, {"--limit-per-day", "per_day"},
      {"--day-seconds", "day_seconds"},     {"--limit-per-second", "per_second"},   {"--ban-seconds", "ban_seconds"}};
  const std::vector<std::string> args = fenlio::platform::programArguments(argc, argv);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Moves `i` on to the value, so the loop does not read it again as an option. Null means the
    // arguments ran out. Whatever follows is taken as the value, even when it begins with "--".
    auto next = [&]() -> const char* { return i + 1 < args.size() ? args[++i].c_str() : nullptr; };
    const char* value = nullptr;
    if (arg == "--help" || arg == "-h") return usage(nullptr);
    // These are looked up before the other options because their values are not all plain numbers:
    // --ban-seconds also takes "none". setAllowanceMode judges the value and gives the reason when
    // it refuses.
    if (const auto mode = allowanceOptions.find(arg); mode != allowanceOptions.end()) {
      value = next();
      std::string why;
      if (value == nullptr) return usage((arg + " needs a value").c_str());
      if (!fenlio::sim::setAllowanceMode(allowance, mode->second, value, why)) return usage((arg + ": " + why).c_str());
    } else if (arg == "--no-tls") {
      options.https = false;
    } else if (arg == "--https-addresses") {
      options.httpsAddresses = true;
    } else if (arg == "--port" || arg == "--latency-ms" || arg == "--pairs" || arg == "--key-rotation" ||
               arg == "--secret-rotation" || arg == "--tls-port" || arg == "--rtt-ms") {
      value = next();
      int n = 0;
      if (value == nullptr || !readInt(value, n)) return usage(("bad value for " + arg).c_str());
      // The names tested here must match the condition above: an option added there but not here
      // would fall to the last branch and set secretRotation.
      if (arg == "--port")
        port = n;
      else if (arg == "--latency-ms")
        options.latencyMs = n;
      else if (arg == "--pairs")
        options.pairCount = n;
      else if (arg == "--key-rotation")
        options.keyRotation = n;
      else if (arg == "--tls-port")
        options.tlsPort = n;
      else if (arg == "--rtt-ms")
        options.rttMs = n;
      else
        options.secretRotation = n;
    } else if (arg == "--tls-cert") {
      // Another certificate for the same key (DIR/tls holds a few bad ones).
      value = next();
      if (value == nullptr) return usage("--tls-cert needs a file");
      options.tlsCertFile = value;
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
  // Worked out after the loop, so that --data counts whether it stands before or after --tls-cert.
  if (!options.tlsCertFile.empty()) options.tlsKeyFile = options.dataDir + "/tls/server.key";
  fenlio::sim::Simulator sim(options);
  fenlio::sim::installAll(sim);
  // The fault and the allowance are set before start, so the very first request already meets
  // them.
  if (!fault.empty()) sim.setFault(fenlio::sim::faultFromName(fault));
  fenlio::sim::setAllowanceModes(sim, allowance);
  // Checked after the loop because --no-tls and --https-addresses may come in either order.
  if (options.httpsAddresses && !options.https) {
    return usage("--https-addresses needs the https listener");
  }
  // Port 0 lets the system choose, so the messages below print sim.port() and sim.tlsPort() and
  // not the numbers asked for.
  if (sim.start(port) < 0) {
    std::cerr << "fenlio-sim: cannot listen on 127.0.0.1:" << port;
    if (options.https)
      std::cerr << " and " << options.tlsPort << " (or read the certificate and key in " << options.dataDir << "/tls)";
    std::cerr << "\n";
    return 1;
  }
  fenlio::platform::installStopHandler(onSignal);
  // std::endl flushes, so a program that started this one and reads its output through a pipe
  // learns the port at once.
  std::cout << "fenlio-sim listening on 127.0.0.1:" << sim.port() << std::endl;
  if (options.https) {
    std::cout << "fenlio-sim listening for https on 127.0.0.1:" << sim.tlsPort()
              << " (test authority: " << fenlio::sim::testAuthorityFile(options.dataDir) << ")" << std::endl;
  }
  while (!stopRequested) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The totals are read after the stop, so that requests served up to the end are counted in them.
  sim.stop();
  // Depends on the limits given on the command line: with none of the three above 0, no allowance
  // line is printed.
  if (allowance.perMinute > 0 || allowance.perDay > 0 || allowance.perSecond > 0) {
    std::cout << "fenlio-sim allowance: " << fenlio::sim::limitedAnswers(sim) << " limited answers" << std::endl;
  }
  // The pointer is null when there is no relay, and then nothing is printed for it.
  if (const auto* relay = sim.relay()) {
    std::cout << "fenlio-sim relay http: " << relay->connections() << " connections, " << relay->requests()
              << " requests" << std::endl;
  }
  // Only connections are shown for https: the relay sees encrypted bytes there and its
  // RequestCounter counts no requests in a TLS stream.
  if (const auto* relay = sim.tlsRelay()) {
    std::cout << "fenlio-sim relay https: " << relay->connections() << " connections" << std::endl;
  }
  return 0;
}
