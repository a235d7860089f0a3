// The listing collector, measured (Google Benchmark; figures, not tests):
//   BM_ShopCrawl     100 listing pages of a simulated shop with a fixed
//                    latency per page: wall time against the ideal for five
//                    crawl threads, pages x latency / 5.
//   BM_RelayedCrawl/R/S  the same crawl through the simulator's round-trip
//                    relay at R ms, over http (S 0) or https (S 1): requests,
//                    connections, wall time against requests x R / 5.
//   BM_Extract/L     the items of a 1 MB listing page of layout L, beside the
//                    time `grep -P` takes for the same link pattern on the
//                    same text in the same run.
//   BM_HostilePage   a 5 MB page of links that never close, against a bound.
//
// Options besides Google Benchmark's: --latency-ms=N (default 100).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "base/runlog.h"
#include "collector/collector.h"
#include "collector/find_text.h"
#include "collector/listing_patterns.h"
#include "itemlist/itemlist.h"
#include "sim/shops.h"
#include "sim/simulator.h"
#include "web/credentials.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace fenlio;

int gLatencyMs = 100;
// The figures of the last run of each benchmark, printed together at the end.
std::map<std::string, std::string> gSummary;

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  char buffer[512];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(buffer, sizeof buffer, pattern, args);
  va_end(args);
  return buffer;
}
constexpr int kCrawlPages = 100;
constexpr double kHostileBoundMs = 1000;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

sim::SimOptions simOptions() {
  sim::SimOptions o;
  o.dataDir = FENLIO_SIM_DATA_DIR;
  return o;
}

Deployment deploymentFor(const sim::Simulator& s) {
  Deployment d;
  d.item_host = s.host("item");
  d.mall_item_host = s.host("detail");
  return d;
}

void BM_ShopCrawl(benchmark::State& state) {
  sim::Simulator s(simOptions());
  sim::installAll(s);
  if (s.start(0) < 0) {
    state.SkipWithError("the simulator could not listen");
    return;
  }
  const std::string label = "shop2-t" + std::to_string(kCrawlPages);
  ItemList list;
  RunLog log;
  collector::Collector c(list, log, deploymentFor(s), [] { return std::string("店铺"); });
  // Recognition fills the job; the crawl it starts warms the simulator's caches.
  if (c.recognizeAddress(s.url(label, "/")) != collector::Collector::Outcome::CrawlStarted) {
    state.SkipWithError("the shop was not recognised");
    return;
  }
  c.waitForCrawl();
  s.setLatencyMs(gLatencyMs);
  const double ideal = kCrawlPages * gLatencyMs / 1000.0 / collector::Collector::kCrawlThreads;
  double worst = 0;
  for (auto _ : state) {
    list.removeAll();
    const auto start = Clock::now();
    c.startCrawl(kCrawlPages);
    c.waitForCrawl();
    const double wall = secondsSince(start);
    worst = std::max(worst, wall);
    state.SetIterationTime(wall);
    if (list.rowCount() != kCrawlPages * 10) state.SkipWithError("rows missing");
  }
  state.counters["pages"] = kCrawlPages;
  state.counters["latency_ms"] = gLatencyMs;
  state.counters["ideal_s"] = ideal;
  state.counters["worst_ratio"] = worst / ideal;
  gSummary["1 crawl"] =
      format("crawl: %d pages, latency %d ms: worst wall %.3f s, ideal %.3f s, ratio %.3f (target <= 1.10)",
             kCrawlPages, gLatencyMs, worst, ideal, worst / ideal);
}
BENCHMARK(BM_ShopCrawl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RelayedCrawl(benchmark::State& state) {
  const int rttMs = static_cast<int>(state.range(0));
  const bool https = state.range(1) != 0;
  sim::SimOptions o = simOptions();
  o.rttMs = rttMs;
  o.https = true;
  o.httpsAddresses = https;
  sim::Simulator s(o);
  sim::installAll(s);
  if (s.start(0) < 0) {
    state.SkipWithError("the simulator could not listen");
    return;
  }
  Deployment d = deploymentFor(s);
  d.ca_file = sim::testAuthorityFile(o.dataDir);
  web::useDeployment(d);
  const std::string label = "shop2-t" + std::to_string(kCrawlPages);
  ItemList list;
  RunLog log;
  collector::Collector c(list, log, d, [] { return std::string("店铺"); });
  const sim::RttRelay& relay = https ? *s.tlsRelay() : *s.relay();
  // Recognition and the crawl it starts: connections are opened here.
  if (c.recognizeAddress(https ? s.tlsUrl(label, "/") : s.url(label, "/")) !=
      collector::Collector::Outcome::CrawlStarted) {
    state.SkipWithError("the shop was not recognised");
    return;
  }
  c.waitForCrawl();
  const int firstConnections = relay.connections();
  double worst = 0;
  int requests = 0;
  int connections = 0;
  for (auto _ : state) {
    list.removeAll();
    const int requestsBefore = s.requestCount();
    const int connectionsBefore = relay.connections();
    const auto start = Clock::now();
    c.startCrawl(kCrawlPages);
    c.waitForCrawl();
    const double wall = secondsSince(start);
    requests = s.requestCount() - requestsBefore;
    connections = std::max(connections, relay.connections() - connectionsBefore);
    worst = std::max(worst, wall / (requests * rttMs / 1000.0 / collector::Collector::kCrawlThreads));
    state.SetIterationTime(wall);
    if (list.rowCount() != kCrawlPages * 10) state.SkipWithError("rows missing");
  }
  state.counters["requests"] = requests;
  state.counters["connections"] = connections;
  state.counters["worst_ratio"] = worst;
  gSummary["1 crawl relayed " + std::string(https ? "https " : "http  ") + format("%03d", rttMs)] = format(
      "crawl over %-5s round trip %3d ms: %d requests, %d connections (recognition and first crawl: %d), worst ratio "
      "wall / (requests x RTT / 5) %.3f (target <= 1.10 from 50 ms)",
      https ? "https" : "http", rttMs, requests, connections, firstConnections, worst);
}
BENCHMARK(BM_RelayedCrawl)
    ->ArgsProduct({{20, 50, 100}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A listing page of about 1 MB in a layout, as page text.
std::string bigListingPage(int layout) {
  sim::Simulator s(simOptions());  // not started: only its pages are used
  static const int perPage[4] = {945, 917, 1344, 813};
  const std::string label = "shop" + std::to_string(layout) + "-t1-n" + std::to_string(perPage[layout - 1]);
  return collector::pageText(sim::shopListingPage(s, label, "", 1));
}

// `grep -P` (PCRE) over a file, the whole file as one record, every match
// printed: the best wall time of a few runs (process start included; it is
// well under a millisecond).
double grepSeconds(const std::string& pattern, const std::string& file, int runs, long& matches) {
  // The pattern's line feeds as escapes (grep takes a line feed as a pattern
  // separator); "(?s)" lets "." match line feeds as in our engine.
  std::string escaped;
  for (char ch : pattern) escaped += ch == '\n' ? std::string("\\n") : std::string(1, ch);
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const std::string out = file + ".out";
    const std::string command = "LC_ALL=C grep -Pzoi '(?s)" + escaped + "' '" + file + "' > '" + out + "'";
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    best = std::min(best, secondsSince(start));
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return -1;
    matches = 0;
    std::ifstream in(out, std::ios::binary);
    for (char ch; in.get(ch);) matches += ch == '\0' ? 1 : 0;
  }
  return best;
}

void BM_Extract(benchmark::State& state) {
  const int layout = static_cast<int>(state.range(0));
  const std::string page = bigListingPage(layout);
  const collector::ListingMatcher matcher;  // compiled once, as each crawl thread does
  std::size_t items = 0;
  double best = 1e9;
  for (auto _ : state) {
    const auto start = Clock::now();
    const collector::PageExtraction found = matcher.extract(collector::gridPart(page));
    best = std::min(best, secondsSince(start));
    items = found.items.size();
    benchmark::DoNotOptimize(found);
  }
  // grep once per layout, however often the benchmark itself is run.
  static std::map<int, std::pair<double, long>> grepRuns;
  if (!grepRuns.count(layout)) {
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("fenlio-bench-" + std::to_string(getpid()) + "-" + std::to_string(layout) + ".html"))
                                 .string();
    std::ofstream(file, std::ios::binary) << page;
    long found = 0;
    const double seconds = grepSeconds(collector::linkPatternText(layout - 1), file, 5, found);
    std::filesystem::remove(file);
    std::filesystem::remove(file + ".out");
    grepRuns[layout] = {seconds, found};
  }
  const auto [grep, grepMatches] = grepRuns[layout];
  state.counters["page_kb"] = static_cast<double>(page.size()) / 1024.0;
  state.counters["items"] = static_cast<double>(items);
  state.counters["ours_ms"] = best * 1000;
  state.counters["grep_ms"] = grep * 1000;
  gSummary["2 extract " + std::to_string(layout)] =
      format("extract %s: %.0f KB page, %zu items: ours %.2f ms per page, grep -P %.2f ms (%ld matches)%s",
             collector::layoutName(layout - 1).c_str(), static_cast<double>(page.size()) / 1024.0, items, best * 1000,
             grep * 1000, grepMatches, grep < 0 ? " (grep failed)" : "");
}
BENCHMARK(BM_Extract)->DenseRange(1, 4)->Unit(benchmark::kMillisecond);

// 5 MB: thousands of links of every layout that never close, and no closing
// quote after the last one.
std::string hostilePage() {
  const char* const openings[] = {
      "<a target=\"_blank\" href=\"http://item.example/item.htm?id=1",
      "<a class=\"item-name\" href=\"http://item.example/item.htm?id=2",
      "<a title=\"x",
      "<a class=\"item-name\" data-x=\"1\" href=\"http://detail.example/item.htm?id=4&",
  };
  std::string grid = "排序";
  for (int n = 0; grid.size() < 5 * 1024 * 1024; ++n) grid += std::string(openings[n % 4]) + std::string(400, 'y');
  return grid + "到第";
}

void BM_HostilePage(benchmark::State& state) {
  const std::string page = hostilePage();
  const collector::ListingMatcher matcher;
  double worst = 0;
  bool failed = false;
  for (auto _ : state) {
    const auto start = Clock::now();
    const collector::PageExtraction found = matcher.extract(collector::gridPart(page));
    worst = std::max(worst, secondsSince(start));
    failed = !found.failure.empty();
    if (!found.items.empty()) state.SkipWithError("a hostile page gave rows");
  }
  state.counters["worst_ms"] = worst * 1000;
  state.counters["bound_ms"] = kHostileBoundMs;
  gSummary["3 hostile"] =
      format("hostile: %.1f MB page: worst %.1f ms, bound %.0f ms: %s%s", static_cast<double>(page.size()) / 1048576.0,
             worst * 1000, kHostileBoundMs, worst * 1000 <= kHostileBoundMs ? "within" : "OVER",
             failed ? " (the engine gave up)" : "");
}
BENCHMARK(BM_HostilePage)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--latency-ms=", 13) == 0) {
      gLatencyMs = std::max(1, std::atoi(argv[i] + 13));
      for (int k = i; k + 1 < argc; ++k) argv[k] = argv[k + 1];
      --argc;
      --i;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n");
  for (const auto& [key, line] : gSummary) std::printf("%s\n", line.c_str());
  return 0;
}
