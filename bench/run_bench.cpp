// A whole generation run against the simulator: its wall time against the
// ideal for five workers, its peak memory and its CPU time per item.
//
//   fenlio_run_bench [--items N] [--latency-ms L] [--no-desc]
//   fenlio_run_bench [--items N] --rtt-ms R [--https] [--no-desc]
//
// With --latency-ms every answer is sent L ms late; the ideal is requests x
// L / 5. With --rtt-ms the simulator is reached through its round-trip relay
// (every byte held R/2 each way, a new connection's first bytes one round
// trip more), so new connections and TLS handshakes cost what they cost on
// a real link; the ideal is requests x R / 5, and the connections the relay
// saw are printed. --https runs every service (and the pictures) over https.
//
// The simulator runs as a separate process (fenlio-sim beside this program),
// so memory and CPU figures are the run's own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/deployment.h"
#include "base/runlog.h"
#include "base/settings.h"
#include "run/batch_run.h"
#include "itemlist/itemlist.h"
#include "sim/loopback.h"
#include "sim/simulator.h"
#include "web/credentials.h"
#include "web/fetcher.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

long peakMemoryKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Simulator {
  pid_t pid = -1;
  void stop() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    pid = -1;
  }
  ~Simulator() { stop(); }
};

std::string readText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The number after `label` in the simulator's log; -1 when absent.
long numberAfter(const std::string& log, const std::string& label) {
  const std::size_t at = log.find(label);
  return at == std::string::npos ? -1 : std::atol(log.c_str() + at + label.size());
}

}  // namespace

int main(int argc, char** argv) {
  int items = 1000;
  int latencyMs = 50;
  int rttMs = 0;
  bool https = false;
  bool desc = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--items" && i + 1 < argc)
      items = std::atoi(argv[++i]);
    else if (a == "--latency-ms" && i + 1 < argc)
      latencyMs = std::atoi(argv[++i]);
    else if (a == "--rtt-ms" && i + 1 < argc)
      rttMs = std::atoi(argv[++i]);
    else if (a == "--https")
      https = true;
    else if (a == "--no-desc")
      desc = false;
    else {
      std::fprintf(stderr,
                   "usage: fenlio_run_bench [--items N] [--latency-ms L] [--no-desc]\n"
                   "       fenlio_run_bench [--items N] --rtt-ms R [--https] [--no-desc]\n");
      return 2;
    }
  }
  if (items < 1 || items > fenlio::engine::kMaxRunRows || latencyMs < 1 || rttMs < 0 || (https && rttMs == 0)) {
    std::fprintf(
        stderr, "fenlio_run_bench: items must be 1..1000, the latency at least 1 ms, and --https goes with --rtt-ms\n");
    return 2;
  }
  const bool relayed = rttMs > 0;
  // The figure each request ideally costs: the answer's delay, or one round trip.
  const int perRequestMs = relayed ? rttMs : latencyMs;

  namespace fs = std::filesystem;
  const fs::path work = fs::temp_directory_path() / ("fenlio-run-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);

  // The simulator, with its log in a file we watch for "listening".
  const int port = fenlio::sim::unusedLoopbackPort();
  const int tlsPort = fenlio::sim::unusedLoopbackPort();
  const std::string simLog = (work / "sim.log").string();
  std::string simPath = FENLIO_BIN_DIR "/fenlio-sim";
  std::vector<std::string> simArgs = {simPath, "--port", std::to_string(port), "--tls-port", std::to_string(tlsPort)};
  if (relayed) {
    simArgs.insert(simArgs.end(), {"--rtt-ms", std::to_string(rttMs)});
    if (https) simArgs.emplace_back("--https-addresses");
  } else {
    simArgs.insert(simArgs.end(), {"--latency-ms", std::to_string(latencyMs)});
  }
  std::vector<char*> simArgv;
  for (auto& s : simArgs) simArgv.push_back(s.data());
  simArgv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, simLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Simulator sim;
  if (posix_spawn(&sim.pid, simPath.c_str(), &actions, nullptr, simArgv.data(), environ) != 0) {
    std::fprintf(stderr, "fenlio_run_bench: cannot start %s\n", simPath.c_str());
    return 1;
  }
  posix_spawn_file_actions_destroy(&actions);
  for (int i = 0; i < 100; ++i) {
    if (readText(simLog).find("listening for https") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // The simulator runs with its default rotation counts.
  const fenlio::sim::SimOptions defaults;
  const std::string deployFile = (work / "deploy.ini").string();
  std::ofstream(deployFile) << (https ? fenlio::sim::tlsDeployIniFor(
                                            tlsPort, defaults.keyRotation, defaults.secretRotation,
                                            fenlio::sim::testAuthorityFile(FENLIO_SIM_DATA_DIR))
                                      : fenlio::sim::deployIniFor(port, defaults.keyRotation, defaults.secretRotation));
  std::string error;
  const auto deployment = fenlio::loadDeployment(deployFile, error);
  if (!deployment) {
    std::fprintf(stderr, "fenlio_run_bench: %s\n", error.c_str());
    return 1;
  }
  const auto credentials = fenlio::web::LoadCredentialList(*deployment);
  if (credentials.empty()) {
    std::fprintf(stderr, "fenlio_run_bench: no credentials from the simulator on port %d\n", port);
    return 1;
  }

  fenlio::ItemList list;
  for (int i = 0; i < items; ++i) {
    const std::string id = std::to_string(1000001 + i % 20);
    list.appendRow("宝贝" + std::to_string(i + 1), "9.90", "http://item.fenlio.localhost/item.htm?id=" + id, id);
  }
  fenlio::RunLog log;
  fenlio::Settings settings;
  settings.load((work / "options.ini").string());
  fenlio::SettingsPage page = settings.page();
  page.downloadDescPictures = desc;
  settings.setPage(page);

  std::atomic<long> requests{0};
  std::mutex hostsMutex;
  std::set<std::string> hosts;
  const auto counted = [&](const std::string& url) {
    ++requests;
    std::lock_guard lock(hostsMutex);
    hosts.insert(fenlio::web::urlHost(url));
  };
  fenlio::engine::BatchRunner runner(list, log, settings, *deployment, credentials);
  runner.setFetchers(
      [&](const std::string& url, int timeout) {
        counted(url);
        return fenlio::web::fetchPage(url, {}, {}, {}, nullptr, {}, timeout);
      },
      [&](const std::string& url, int timeout) {
        counted(url);
        return fenlio::web::fetchPicture(url, timeout);
      });

  const double cpuBefore = cpuSeconds();
  const auto started = Clock::now();
  const auto result = runner.start((work / "package.csv").string());
  if (result.kind != fenlio::engine::StartResult::Kind::Started) {
    std::fprintf(stderr, "fenlio_run_bench: the run did not start: %s\n", result.message.c_str());
    return 1;
  }
  runner.waitIdle(std::chrono::hours(1));
  const double wall = std::chrono::duration<double>(Clock::now() - started).count();
  const double cpu = cpuSeconds() - cpuBefore;
  const auto summary = runner.lastSummary();
  const long peakKb = peakMemoryKb();

  // The relay's counts come with the simulator's last words.
  sim.stop();
  const std::string simWords = readText(simLog);
  const long connections =
      relayed ? numberAfter(simWords, https ? "fenlio-sim relay https: " : "fenlio-sim relay http: ") : -1;

  const double ideal = static_cast<double>(requests.load()) * perRequestMs / 1000.0 / fenlio::engine::kRunWorkers;
  const double ratio = wall / ideal;
  if (relayed) {
    std::printf("run: %d items over %s, round trip %d ms through the relay, description pictures %s\n", items,
                https ? "https" : "http", rttMs, desc ? "on" : "off");
    std::printf("run: %ld requests (%.2f per item) to %zu hosts, %ld connections (%.1f per worker and host)\n",
                requests.load(), static_cast<double>(requests.load()) / items, hosts.size(), connections,
                static_cast<double>(connections) / fenlio::engine::kRunWorkers / static_cast<double>(hosts.size()));
  } else {
    std::printf("run: %d items, %ld requests (%.2f per item), latency %d ms in every answer, description pictures %s\n",
                items, requests.load(), static_cast<double>(requests.load()) / items, latencyMs, desc ? "on" : "off");
  }
  std::printf("run: copied %d, failed %d, package %s\n", summary ? summary->copied : -1, summary ? summary->failed : -1,
              summary && summary->packageWritten ? "written" : "NOT written");
  std::printf("run: wall %.3f s, ideal %.3f s, ratio %.3f (target <= 1.10)\n", wall, ideal, ratio);
  std::printf("run: peak memory %.1f MB (target < 150)\n", static_cast<double>(peakKb) / 1024.0);
  std::printf("run: CPU %.3f s in all, %.3f ms per item\n", cpu, cpu * 1000.0 / items);

  std::error_code ec;
  fs::remove_all(work, ec);
  // Connections: a few per worker and host, not one per request (and one
  // more for the credential document).
  const bool fewConnections =
      !relayed || connections <= 4L * fenlio::engine::kRunWorkers * static_cast<long>(hosts.size()) + 1;
  if (relayed) std::printf("run: connections %s\n", fewConnections ? "a few per worker and host" : "TOO MANY");
  const bool ok = summary && summary->packageWritten && ratio <= 1.10 && peakKb < 150 * 1024 && fewConnections;
  std::printf("run: %s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}
