#pragma once
// The one record of a listing crawl: what recognition learned from the
// entered address and the first listing page, read by the crawl threads
// once per page.
#include <atomic>
#include <mutex>
#include <string>

namespace fenlio::collector {

// What a crawl thread copies from the job for one page.
struct CrawlJobView {
  std::string scheme = "http://";  // of the entered address: "http://" or "https://"
  std::string shopHost;
  int listKind = 0;  // 0 shop, 1 scid, 2 catId or "category-", 3 address used whole
  std::string categoryKey;
  int pageTotal = 0;
};

class CrawlJob {
 public:
  CrawlJobView view() const {
    std::lock_guard lock(mutex_);
    return fields_;
  }
  template <typename Change>
  void update(Change change) {
    std::lock_guard lock(mutex_);
    change(fields_);
  }

  // Pages handed out so far. Taking a page (test and increment) is one
  // atomic step, so two threads never get the same page.
  std::atomic<int> pagesTaken{0};

 private:
  mutable std::mutex mutex_;
  CrawlJobView fields_;
};

}  // namespace fenlio::collector
