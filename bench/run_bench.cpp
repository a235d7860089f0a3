// A whole generation run against the simulator: its wall time against the
// ideal for five workers each making one request at a time, its peak memory
// and its CPU time per item.
//
//   fenlio_run_bench [--items N] [--latency-ms L] [--no-desc] [--one-at-a-time] [--compare N]
//   fenlio_run_bench [--items N] --rtt-ms R [--https] [--no-desc] [--one-at-a-time] [--compare N]
//
// With --latency-ms every answer is sent L ms late; the ideal is requests x
// L / 5. With --rtt-ms the simulator is reached through its round-trip relay
// (every byte held R/2 each way, a new connection's first bytes one round
// trip more), so new connections and TLS handshakes cost what they cost on
// a real link; the ideal is requests x R / 5, and the connections the relay
// saw are printed. --https runs every service (and the pictures) over https.
//
// An item's pictures go out together (the program's way); --one-at-a-time
// fetches them one after the other as a worker once did. --compare N then
// runs N items that older way too, in the same run against the same
// simulator, and prints how the two compare.
//
// The gateway calls and the picture downloads under way at once are counted
// where the run makes them, and the most of each printed.
//
// The simulator runs as a separate process (fenlio-sim beside this program),
// so memory and CPU figures are the run's own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/deployment.h"
#include "base/runlog.h"
#include "base/settings.h"
#include "itemlist/itemlist.h"
#include "process_figures.h"
#include "run/batch_run.h"
#include "sim/loopback.h"
#include "sim/simulator.h"
#include "store/store.h"
#include "watch/allowance_record.h"
#include "web/api_client.h"
#include "web/credentials.h"
#include "web/fetcher.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

using fenlio::bench::cpuSeconds;
using fenlio::bench::peakMemoryKb;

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

// Counts what is under way at once, the most it reached, and over time how
// many were under way on average and how long `full` were.
struct InFlight {
  explicit InFlight(int fullAt = 0) : full(fullAt) {}
  std::mutex mutex;
  int now = 0;
  int peak = 0;
  int full;
  Clock::time_point since{};
  double weighted = 0;  // seconds x calls under way
  double fullSeconds = 0;
  void change(int by) {
    std::lock_guard lock(mutex);
    const auto t = Clock::now();
    if (since != Clock::time_point{}) {
      const double d = std::chrono::duration<double>(t - since).count();
      weighted += d * now;
      if (full > 0 && now >= full) fullSeconds += d;
    }
    since = t;
    now += by;
    peak = std::max(peak, now);
  }
  void enter() { change(1); }
  void leave() { change(-1); }
};

// A worker's gateway calls one after another: their own time, and the time
// from one call's answer to the same worker's next call.
struct CallTimes {
  std::atomic<long> calls{0};
  std::atomic<long> limited{0};
  std::atomic<long long> callMicros{0};
  std::atomic<long long> gapMicros{0};
  std::atomic<long> gaps{0};
  std::atomic<long long> firstCallMicros{-1};  // from the start to the first call
};

struct Measured {
  bool started = false;
  double wall = 0;
  double cpu = 0;
  long requests = 0;
  std::size_t hosts = 0;
  int gatewayPeak = 0;
  int picturePeak = 0;
  double gatewayMean = 0;       // gateway calls under way, on average over the run
  double gatewayFullShare = 0;  // of the run, with five under way
  double callMs = 0;            // one gateway call, on average
  double gapMs = 0;             // from a worker's answer to its next call, on average
  double firstCallMs = 0;       // from the start to the first call
  std::string busiestHost;      // the picture host asked most often, and how often
  long busiestRequests = 0;
  long calls = 0;    // gateway calls
  long limited = 0;  // of them, answered "App Call Limited"
  int copied = -1;
  int failed = -1;
  bool packageWritten = false;
};

// One whole run of `items` rows into a package under `dir`.
Measured measure(int items, bool together, const fenlio::Deployment& deployment,
                 const fenlio::web::CredentialList& credentials, const fenlio::Settings& settings, fenlio::RunLog& log,
                 const std::filesystem::path& dir, fenlio::store::Store* record, std::chrono::milliseconds minute) {
  Measured m;
  std::filesystem::create_directories(dir);
  fenlio::ItemList list;
  for (int i = 0; i < items; ++i) {
    const std::string id = std::to_string(1000001 + i % 20);
    list.appendRow("宝贝" + std::to_string(i + 1), "9.90", "http://item.fenlio.localhost/item.htm?id=" + id, id);
  }
  std::atomic<long> requests{0};
  std::mutex hostsMutex;
  std::set<std::string> hosts;
  std::map<std::string, long> pictureHosts;
  InFlight gateway(fenlio::engine::kRunWorkers);
  InFlight pictures;
  CallTimes times;
  Clock::time_point started;  // set just before the start
  const auto micros = [](Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  };
  const auto counted = [&](const std::string& url) {
    ++requests;
    std::lock_guard lock(hostsMutex);
    hosts.insert(fenlio::web::urlHost(url));
  };
  fenlio::engine::BatchRunner runner(list, log, settings, deployment, credentials);
  runner.setPicturesTogether(together);
  if (minute.count() > 0) runner.setAllowanceMinute(minute);
  // Each call counted in the record, as generate and the window count it.
  if (record != nullptr) runner.setAllowanceBook(std::make_shared<fenlio::watch::AllowanceRecord>(*record));
  runner.setFetchers(
      [&](const std::string& url, int timeout) {
        counted(url);
        // Each worker calls on its own thread.
        thread_local Clock::time_point lastAnswer{};
        const auto asked = Clock::now();
        if (lastAnswer != Clock::time_point{} && lastAnswer > started) {
          times.gapMicros += micros(asked - lastAnswer);
          ++times.gaps;
        }
        long long none = -1;
        times.firstCallMicros.compare_exchange_strong(none, micros(asked - started));
        gateway.enter();
        std::string body = fenlio::web::getPage(url, timeout, nullptr);
        gateway.leave();
        lastAnswer = Clock::now();
        times.callMicros += micros(lastAnswer - asked);
        ++times.calls;
        if (body.find("<code>7</code>") != std::string::npos) ++times.limited;
        return body;
      },
      [&](const std::string& url, int timeout) {
        counted(url);
        {
          std::lock_guard lock(hostsMutex);
          ++pictureHosts[fenlio::web::urlHost(url)];
        }
        pictures.enter();
        std::string body = fenlio::web::fetchPicture(url, timeout);
        pictures.leave();
        return body;
      });

  const double cpuBefore = cpuSeconds();
  started = Clock::now();
  const auto result = runner.start((dir / "package.csv").string());
  if (result.kind != fenlio::engine::StartResult::Kind::Started) {
    std::fprintf(stderr, "fenlio_run_bench: the run did not start: %s\n", result.message.c_str());
    return m;
  }
  runner.waitIdle(std::chrono::hours(1));
  m.started = true;
  m.wall = std::chrono::duration<double>(Clock::now() - started).count();
  m.cpu = cpuSeconds() - cpuBefore;
  m.requests = requests.load();
  m.hosts = hosts.size();
  m.gatewayPeak = gateway.peak;
  m.picturePeak = pictures.peak;
  m.gatewayMean = gateway.weighted / m.wall;
  m.gatewayFullShare = gateway.fullSeconds / m.wall;
  m.callMs = times.calls > 0 ? static_cast<double>(times.callMicros) / 1000.0 / static_cast<double>(times.calls) : 0;
  m.gapMs = times.gaps > 0 ? static_cast<double>(times.gapMicros) / 1000.0 / static_cast<double>(times.gaps) : 0;
  m.firstCallMs = static_cast<double>(times.firstCallMicros) / 1000.0;
  for (const auto& [host, n] : pictureHosts) {
    if (n > m.busiestRequests) {
      m.busiestHost = host;
      m.busiestRequests = n;
    }
  }
  m.calls = times.calls;
  m.limited = times.limited;
  if (const auto summary = runner.lastSummary()) {
    m.copied = summary->copied;
    m.failed = summary->failed;
    m.packageWritten = summary->packageWritten;
  }
  return m;
}

// The gateway alone: five threads asking for `items` items one call after
// another each, as the run's workers would if an item cost nothing but its
// call. Its wall time is what this link, the HTTP layer and the simulator
// allow; the run cannot do better.
double gatewayAlone(int items, const fenlio::Deployment& deployment, const fenlio::web::CredentialList& credentials) {
  const fenlio::web::ApiClient api(deployment.gateway);
  std::atomic<int> next{0};
  std::atomic<int> empty{0};
  const auto started = Clock::now();
  std::vector<std::thread> threads;
  for (int w = 0; w < fenlio::engine::kRunWorkers; ++w) {
    threads.emplace_back([&] {
      for (int i = next++; i < items; i = next++) {
        const std::string id = std::to_string(1000001 + i % 20);
        const auto& pair = credentials[static_cast<std::size_t>(i) % credentials.size()];
        if (fenlio::web::getPage(api.BuildItemRequestAddress(id, pair), 90, nullptr).empty()) ++empty;
      }
    });
  }
  for (auto& t : threads) t.join();
  if (empty > 0) std::fprintf(stderr, "fenlio_run_bench: %d gateway calls alone gave nothing\n", empty.load());
  return std::chrono::duration<double>(Clock::now() - started).count();
}

}  // namespace

int main(int argc, char** argv) {
  int items = 1000;
  int latencyMs = 50;
  int rttMs = 0;
  bool https = false;
  bool desc = true;
  bool together = true;
  int compareItems = 0;
  bool alone = false;
  bool withRecord = true;
  int perMinute = 0;
  int minuteSeconds = 6;
  int heldDay = 0;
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
    else if (a == "--one-at-a-time")
      together = false;
    else if (a == "--compare" && i + 1 < argc)
      compareItems = std::atoi(argv[++i]);
    else if (a == "--gateway-alone")
      alone = true;
    else if (a == "--no-record")
      withRecord = false;
    else if (a == "--per-minute" && i + 1 < argc)
      perMinute = std::atoi(argv[++i]);
    else if (a == "--minute-seconds" && i + 1 < argc)
      minuteSeconds = std::atoi(argv[++i]);
    else if (a == "--held-day" && i + 1 < argc)
      heldDay = std::atoi(argv[++i]);
    else {
      std::fprintf(stderr,
                   "usage: fenlio_run_bench [--items N] [--latency-ms L] [--no-desc] [--one-at-a-time] [--compare N]\n"
                   "       fenlio_run_bench [--items N] --rtt-ms R [--https] [--no-desc] [--one-at-a-time] "
                   "[--compare N] [--gateway-alone] [--no-record]\n"
                   "       ... [--per-minute N [--minute-seconds S] | --held-day S]\n");
      return 2;
    }
  }
  if (items < 1 || items > fenlio::engine::kMaxRunRows || latencyMs < 1 || rttMs < 0 || (https && rttMs == 0) ||
      compareItems < 0 || compareItems > fenlio::engine::kMaxRunRows || (compareItems > 0 && !together) ||
      perMinute < 0 || minuteSeconds < 1 || heldDay < 0 || ((perMinute > 0 || heldDay > 0) && compareItems > 0) ||
      (perMinute > 0 && heldDay > 0)) {
    std::fprintf(stderr,
                 "fenlio_run_bench: items must be 1..1000, the latency at least 1 ms, --https goes with --rtt-ms, "
                 "--compare (0..1000 items) with pictures together and not with --per-minute or --held-day\n");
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
  // The gateway lets each credential make perMinute calls a "minute" of
  // minuteSeconds, and the run is told so.
  if (perMinute > 0) {
    simArgs.insert(simArgs.end(), {"--limit-per-minute", std::to_string(perMinute), "--minute-seconds",
                                   std::to_string(minuteSeconds)});
  }
  // One call per credential a "day" of heldDay seconds, the run not told:
  // after the first calls every credential is held until the day turns.
  if (heldDay > 0) simArgs.insert(simArgs.end(), {"--limit-per-day", "1", "--day-seconds", std::to_string(heldDay)});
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
                                      : fenlio::sim::deployIniFor(port, defaults.keyRotation, defaults.secretRotation))
                            << (perMinute > 0 ? "[allowance]\r\nper_minute=" + std::to_string(perMinute) + "\r\n" : "");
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

  fenlio::RunLog log;
  fenlio::Settings settings;
  settings.load((work / "options.ini").string());
  fenlio::SettingsPage page = settings.page();
  page.downloadDescPictures = desc;
  settings.setPage(page);

  // The record of what was copied, fresh, where the allowance counts calls.
  std::unique_ptr<fenlio::store::Store> record;
  if (withRecord) {
    fenlio::store::Error why;
    record = fenlio::store::Store::open((work / "fenlio.db").string(), &why);
    if (!record) {
      std::fprintf(stderr, "fenlio_run_bench: the record: %s\n", why.message.c_str());
      return 1;
    }
  }

  // The first run measures the way asked for; a comparison run follows.
  const std::chrono::milliseconds minute(perMinute > 0 ? minuteSeconds * 1000 : 0);
  const Measured main =
      measure(items, together, *deployment, credentials, settings, log, work / "main", record.get(), minute);
  if (!main.started) return 1;
  const long peakKb = peakMemoryKb();
  Measured older;
  if (compareItems > 0) {
    older = measure(compareItems, false, *deployment, credentials, settings, log, work / "older", record.get(), minute);
    if (!older.started) return 1;
  }
  const double aloneWall = alone ? gatewayAlone(items, *deployment, credentials) : 0;

  // The relay's counts come with the simulator's last words.
  sim.stop();
  const std::string simWords = readText(simLog);
  const long connections =
      relayed ? numberAfter(simWords, https ? "fenlio-sim relay https: " : "fenlio-sim relay http: ") : -1;

  const auto idealOf = [&](const Measured& m) {
    return static_cast<double>(m.requests) * perRequestMs / 1000.0 / fenlio::engine::kRunWorkers;
  };
  const double ratio = main.wall / idealOf(main);
  // Together, an item costs a few round trips instead of one per request.
  // The goal holds for slow links (100 ms and more); on faster ones the
  // fixed cost of each request weighs more, and the ratio is only reported.
  const bool judged = (!together || perRequestMs >= 100) && perMinute == 0 && heldDay == 0;
  const double target = together ? 0.55 : 1.10;
  const double memoryTargetMb = together ? 40 : 150;
  const char* way = together ? "pictures together" : "pictures one at a time";
  if (relayed) {
    std::printf(
        "run: %d items over %s, round trip %d ms through the relay, description pictures %s, %s, calls "
        "counted %s\n",
        items, https ? "https" : "http", rttMs, desc ? "on" : "off", way,
        withRecord ? "in the record" : "by the process alone");
    std::printf("run: %ld requests (%.2f per item) to %zu hosts, %ld connections%s (%.1f per worker and host)\n",
                main.requests, static_cast<double>(main.requests) / items, main.hosts, connections,
                compareItems > 0 ? " in both runs" : "",
                static_cast<double>(connections) / fenlio::engine::kRunWorkers / static_cast<double>(main.hosts));
  } else {
    std::printf("run: %d items, %ld requests (%.2f per item), latency %d ms in every answer, description pictures %s, "
                "%s\n",
                items, main.requests, static_cast<double>(main.requests) / items, latencyMs, desc ? "on" : "off", way);
  }
  std::printf("run: copied %d, failed %d, package %s\n", main.copied, main.failed,
              main.packageWritten ? "written" : "NOT written");
  std::printf("run: at most %d gateway calls and %d picture downloads at once\n", main.gatewayPeak, main.picturePeak);
  // The gateway's own bound: one call per item, five at once.
  const double floor = static_cast<double>(items) * perRequestMs / 1000.0 / fenlio::engine::kRunWorkers;
  std::printf("run: gateway floor %.3f s (items x %d ms / 5), wall / floor %.3f; first call %.1f ms after the start\n",
              floor, perRequestMs, main.wall / floor, main.firstCallMs);
  std::printf(
      "run: a gateway call %.2f ms on average, a worker's next call %.2f ms after its answer; %.2f calls "
      "under way on average, five %.1f %% of the run\n",
      main.callMs, main.gapMs, main.gatewayMean, main.gatewayFullShare * 100.0);
  // With pictures the busiest picture host can bound the run instead: at
  // most kPicturesPerHost of its downloads at once.
  const double hostFloor =
      static_cast<double>(main.busiestRequests) * perRequestMs / 1000.0 / fenlio::engine::kPicturesPerHost;
  const double chainFloor = std::max(floor, hostFloor);
  std::printf(
      "run: the busiest picture host %s had %ld requests, six at once %.3f s; the picture-chain floor (the "
      "larger of it and the gateway floor) %.3f s, wall / it %.3f\n",
      main.busiestHost.c_str(), main.busiestRequests, hostFloor, chainFloor, main.wall / chainFloor);
  // A known allowance: the calls spread at the rate it allows, and no
  // limited answer; at most 1.1 x calls / rate plus one window.
  bool paceHeld = true;
  if (perMinute > 0) {
    const double rate = static_cast<double>(perMinute) * static_cast<double>(credentials.size()) / minuteSeconds;
    const double paced = static_cast<double>(main.calls) / rate;
    const double bound = 1.1 * paced + minuteSeconds;
    paceHeld = main.limited == 0 && main.wall <= bound;
    std::printf(
        "run: paced: %ld calls, %d per credential a %d-s minute, %zu credentials: calls / rate %.3f s, wall / "
        "it %.3f (at most 1.1 x it + one window = %.3f s: %s); limited answers %ld; CPU %.2f %% of one core\n",
        main.calls, perMinute, minuteSeconds, credentials.size(), paced, main.wall / paced, bound,
        main.wall <= bound ? "within" : "PAST", main.limited, main.cpu / main.wall * 100.0);
  }
  if (heldDay > 0) {
    std::printf(
        "run: held: %ld calls, %ld of them limited, every credential held until a %d-s day turned; wall "
        "%.3f s, CPU %.3f s: %.2f %% of one core\n",
        main.calls, main.limited, heldDay, main.wall, main.cpu, main.cpu / main.wall * 100.0);
  }
  if (alone) {
    std::printf(
        "gateway alone: %d calls by five threads one after another, wall %.3f s, / floor %.3f; run / alone "
        "%.3f\n",
        items, aloneWall, aloneWall / floor, main.wall / aloneWall);
  }
  std::printf("run: wall %.3f s, ideal %.3f s, ratio %.3f (target <= %.2f%s)\n", main.wall, idealOf(main), ratio,
              target, judged ? "" : " at 100 ms; reported only");
  std::printf("run: peak memory %.1f MB (target < %.0f)\n", static_cast<double>(peakKb) / 1024.0, memoryTargetMb);
  std::printf("run: CPU %.3f s in all, %.3f ms per item\n", main.cpu, main.cpu * 1000.0 / items);
  if (compareItems > 0) {
    const double olderRatio = older.wall / idealOf(older);
    std::printf("older way: %d items, pictures one at a time: %ld requests, wall %.3f s, ratio %.3f, CPU %.3f ms per "
                "item\n",
                compareItems, older.requests, older.wall, olderRatio, older.cpu * 1000.0 / compareItems);
    std::printf("older way: wall per item together / one at a time = %.3f\n",
                (main.wall / items) / (older.wall / compareItems));
  }

  std::error_code ec;
  fs::remove_all(work, ec);
  // Connections: a few per worker and host, not one per request (and one
  // more for the credential document); pictures together may hold up to
  // kPicturesPerHost to a host.
  const long perPair = together ? fenlio::engine::kPicturesPerHost : 4;
  const long runs = compareItems > 0 ? 2 : 1;
  const bool fewConnections =
      !relayed || connections <= runs * perPair * fenlio::engine::kRunWorkers * static_cast<long>(main.hosts) + 1;
  if (relayed) std::printf("run: connections %s\n", fewConnections ? "a few per worker and host" : "TOO MANY");
  const bool ok = main.packageWritten && paceHeld && (!judged || ratio <= target) && peakKb < memoryTargetMb * 1024 &&
                  fewConnections && main.gatewayPeak <= fenlio::engine::kRunWorkers &&
                  main.picturePeak <= (together ? fenlio::engine::kPicturesInFlight : fenlio::engine::kRunWorkers);
  std::printf("run: %s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}
