/*
 * Callers queue pointers to their own fetches and sleep until helper threads have counted their
 * round down to zero. One mutex guards the queue and the counts; helpers give it up while a fetch
 * runs or while they wait for work.
 */
#include "web/fetch_pool.h"

#include <algorithm>

namespace fenlio::web {

// A limit below 1 becomes 1: with 0, nothing could ever start and runAll would wait forever.
FetchPool::FetchPool(Limits limits) : limits_{std::max(1, limits.total), std::max(1, limits.perHost)} {}

FetchPool::~FetchPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void FetchPool::runAll(std::vector<PooledFetch>& round) {
  if (round.empty()) return;
  Round waiting;
  std::unique_lock lock(mutex_);
  waiting.left = round.size();
  for (PooledFetch& f : round) queue_.push_back({&f, &waiting});
  // Threads come as work needs them, never more than the limit in all.
  const auto wanted = static_cast<std::size_t>(limits_.total);
  while (threads_.size() < wanted && static_cast<std::size_t>(idle_) < queue_.size()) {
    threads_.emplace_back([this] { serve(); });
    // Counted before the new thread first gets the mutex, so 3 queued fetches with no idle helper
    // start 3 threads, not 24.
    ++idle_;
  }
  work_.notify_all();
  waiting.done.wait(lock, [&] { return waiting.left == 0; });
}

int FetchPool::peakInFlight() const {
  std::lock_guard lock(mutex_);
  return peakInFlight_;
}

int FetchPool::peakPerHost() const {
  std::lock_guard lock(mutex_);
  return peakPerHost_;
}

void FetchPool::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto next = std::find_if(queue_.begin(), queue_.end(), [this](const Queued& q) {
      const auto it = perHost_.find(q.fetch->host);
      return it == perHost_.end() || it->second < limits_.perHost;
    });
    if (next == queue_.end()) {
      if (stopping_) return;
      work_.wait(lock);
      continue;
    }
    // Copied because the erase invalidates the iterator.
    const Queued q = *next;
    queue_.erase(next);
    --idle_;
    const int onHost = ++perHost_[q.fetch->host];
    ++running_;
    peakInFlight_ = std::max(peakInFlight_, running_);
    peakPerHost_ = std::max(peakPerHost_, onHost);
    lock.unlock();
    q.fetch->run();
    lock.lock();
    --running_;
    if (--perHost_[q.fetch->host] == 0) perHost_.erase(q.fetch->host);
    ++idle_;
    // Notified with the mutex held: the round lives on the caller's stack and is gone once runAll
    // returns.
    if (--q.round->left == 0) q.round->done.notify_all();
    // A place for this host is free again: another helper may take it.
    work_.notify_all();
  }
}

void runFetches(FetchPool* pool, std::vector<PooledFetch>& round) {
  if (pool != nullptr) {
    pool->runAll(round);
    return;
  }
  for (PooledFetch& f : round) f.run();
}

}  // namespace fenlio::web
