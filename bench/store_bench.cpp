// The record at a million copied items (Google Benchmark): looking up what a
// 1000-row collect found, recording a 1000-row package, and the file's size
// per item. The record is built once, in a temporary folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "store/store.h"
#include "watch/copy_status.h"

namespace {

using fenlio::store::CopiedItem;
using fenlio::store::Store;

constexpr int kItems = 1000000;
constexpr int kBatch = 1000;
constexpr int kShops = 1000;  // watched, the copied items spread over them

std::string shopOf(long n) { return "http://shop" + std::to_string(n) + ".taobao.com/"; }

// Ids like the marketplace's (12 digits), titles and addresses of real length.
std::string idOf(long n) { return std::to_string(520000000000L + n * 7919L); }
CopiedItem itemOf(long n, std::int64_t at) {
  const std::string id = idOf(n);
  return {id,
          "2024春装新款 韩版修身长袖针织开衫 女 薄款外套 " + std::to_string(n % 97),
          "35.00",
          "38.50",
          "http://item.taobao.com/item.htm?id=" + id,
          shopOf(n % kShops),
          "",
          at};
}

struct Record {
  std::string dir;
  std::string path;
  std::unique_ptr<Store> store;
  long next = 0;  // items recorded so far
  Record() {
    dir = std::filesystem::temp_directory_path() / ("fenlio-store-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    path = dir + "/fenlio.db";
    fenlio::store::Error error;
    store = Store::open(path, &error);
    if (!store) {
      std::fprintf(stderr, "%s\n", error.message.c_str());
      std::exit(1);
    }
    for (int p = 0; p < kItems / kBatch; ++p) record();
    for (int n = 0; n < kShops; ++n) store->addWatch(shopOf(n), "店铺", n, &error);
  }
  ~Record() { std::filesystem::remove_all(dir); }
  void record() {
    std::vector<CopiedItem> items;
    const std::string package = "/home/seller/Documents/Fenlio/p" + std::to_string(next / kBatch) + ".csv";
    for (int i = 0; i < kBatch; ++i, ++next) {
      items.push_back(itemOf(next, next));
      items.back().packagePath = package;
    }
    fenlio::store::Error error;
    if (!store->recordPackage(package, items, &error)) std::fprintf(stderr, "%s\n", error.message.c_str());
  }
  // Half copied before, half never.
  std::vector<std::string> collectIds() const {
    std::vector<std::string> ids;
    std::mt19937 random(7);
    for (int i = 0; i < kBatch; ++i) ids.push_back(idOf(i % 2 == 0 ? static_cast<long>(random() % next) : next + i));
    return ids;
  }
};

Record& record() {
  static Record r;
  return r;
}

// What the collect's filter does: one lookup a found row.
void BM_LookupCollectRowByRow(benchmark::State& state) {
  Record& r = record();
  const std::vector<std::string> ids = r.collectIds();
  for (auto _ : state) {
    fenlio::watch::CollectTally tally(r.store.get(), fenlio::watch::Admit::NewOnly, {});
    for (const std::string& id : ids) benchmark::DoNotOptimize(tally.consider({"n", "35.00", "a", id, 0}));
  }
}
BENCHMARK(BM_LookupCollectRowByRow)->Unit(benchmark::kMillisecond);

// All 1000 ids in one call.
void BM_LookupCollectAtOnce(benchmark::State& state) {
  Record& r = record();
  const std::vector<std::string> ids = r.collectIds();
  fenlio::store::Error error;
  for (auto _ : state) benchmark::DoNotOptimize(r.store->copiedStates(ids, &error));
}
BENCHMARK(BM_LookupCollectAtOnce)->Unit(benchmark::kMillisecond);

void BM_RecordPackage(benchmark::State& state) {
  Record& r = record();
  for (auto _ : state) r.record();
  std::error_code ec;
  std::uintmax_t wal = std::filesystem::file_size(r.path + "-wal", ec);
  if (ec) wal = 0;
  state.counters["bytes_per_item"] =
      static_cast<double>(std::filesystem::file_size(r.path) + wal) / static_cast<double>(r.next);
  state.counters["items"] = static_cast<double>(r.next);
}
BENCHMARK(BM_RecordPackage)->Unit(benchmark::kMillisecond);

// `watch list`: every watched shop with the items copied from it.
void BM_WatchList(benchmark::State& state) {
  Record& r = record();
  fenlio::store::Error error;
  for (auto _ : state) {
    const auto shops = r.store->watches(&error);
    benchmark::DoNotOptimize(shops);
    state.counters["shops"] = shops ? static_cast<double>(shops->size()) : 0;
  }
}
BENCHMARK(BM_WatchList)->Unit(benchmark::kMillisecond);

// What a run pays before its first request: opening the record and reading
// every page of it once.
void BM_OpenForRun(benchmark::State& state) {
  Record& r = record();
  fenlio::store::OpenOptions options;
  options.checkPages = true;
  for (auto _ : state) {
    fenlio::store::Error error;
    benchmark::DoNotOptimize(Store::open(r.path, &error, options));
  }
}
BENCHMARK(BM_OpenForRun)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
