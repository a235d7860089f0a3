#pragma once
// Fetches of many callers run together: each caller hands over a round of
// fetches and waits until all of them have run. The fetches run on the
// pool's helper threads, at most `total` at once and at most `perHost` at
// once to one host; each is still one transfer on the HTTP layer's network
// thread, with its own time limit. A round waiting for a free place keeps
// its order: the pool starts the oldest fetch whose host has room.
//
// The pool knows nothing of pause or stop: a fetch checks those itself when
// it starts and while it runs.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fenlio::web {

struct PooledFetch {
  std::string host;           // the limit per host counts by this name
  std::function<void()> run;  // does the fetch and keeps its result; must not throw
};

class FetchPool {
 public:
  struct Limits {
    int total = 24;
    int perHost = 6;
  };
  explicit FetchPool(Limits limits);
  FetchPool() : FetchPool(Limits{}) {}
  // Waits for the helper threads; no round may still be waiting.
  ~FetchPool();
  FetchPool(const FetchPool&) = delete;
  FetchPool& operator=(const FetchPool&) = delete;

  // Runs every fetch of the round and returns when all have run. Any thread
  // but the pool's own may call it, several at once.
  void runAll(std::vector<PooledFetch>& round);

  // The most fetches that ran at once, in all and to any one host.
  int peakInFlight() const;
  int peakPerHost() const;

 private:
  struct Round {
    std::size_t left = 0;
    std::condition_variable done;
  };
  struct Queued {
    PooledFetch* fetch;
    Round* round;
  };
  void serve();

  const Limits limits_;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::deque<Queued> queue_;
  std::map<std::string, int> perHost_;
  int running_ = 0;
  int idle_ = 0;
  int peakInFlight_ = 0;
  int peakPerHost_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The round on `pool`, or without one on this thread, one fetch after the
// other in the round's order.
void runFetches(FetchPool* pool, std::vector<PooledFetch>& round);

}  // namespace fenlio::web
