#pragma once
// The listing collector: what the button "添加到列表" does with an entered
// address, and the crawl over a shop's or a category's listing pages.
//
// No window code here. recognizeAddress runs on whichever thread calls it
// (the desktop program calls it from a helper thread while its window shows
// that it is busy); rows reach the list through ItemList, whose executor
// moves each operation to the window thread when one is installed.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/deployment.h"
#include "base/runlog.h"
#include "collector/crawl_job.h"
#include "itemlist/itemlist.h"

namespace fenlio::collector {

// What recognition logs when an address names no shop, or no category.
extern const char* const kShopNotFound;
extern const char* const kCategoryNotFound;

// Whether the address names a shop (mode "店铺") or a category ("列表")
// whose listing pages recognition would crawl, read as recognition reads the
// first one, without the crawl: nothing when it does; otherwise the words
// recognition logs (trimmed), with why the page did not come when it did not.
std::optional<std::string> listingRefusal(const std::string& mode, const std::string& address,
                                          const Deployment& deployment);

class Collector {
 public:
  // The current input mode: "单品", "列表", "店铺" or empty. Called from any thread.
  using ModeSource = std::function<std::string()>;
  // Fetches one page by its address: the body bytes, empty on any failure.
  using PageSource = std::function<std::string(const std::string& address)>;
  // Sees every row found (the key is 0) before it is added; false keeps it
  // out of the list. Called from the crawl threads and the recognising one.
  using RowFilter = std::function<bool(const ItemRow& row)>;

  // `pages` defaults to the web layer's page fetcher with the address alone,
  // whose failures are logged with their cause.
  Collector(ItemList& list, RunLog& log, Deployment deployment, ModeSource inputMode, PageSource pages = {});
  // Stops handing out pages and joins the crawl threads; a thread inside a
  // fetch finishes it first (at most the fetch limit). When the list's
  // executor runs on the destroying thread, call requestStop() and keep
  // serving the executor until crawlRunning() is false before destroying:
  // a crawl thread waiting there to append a row could not finish otherwise.
  ~Collector();
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  enum class Outcome {
    Ignored,        // blank address or no input mode: nothing done
    Busy,           // a crawl is still running: refused
    NotRecognized,  // logged why; nothing added
    RowAdded,       // one item page: its row was appended
    CrawlStarted,   // shop or category: the crawl threads run
  };

  // The handler of "添加到列表" for the address as typed; blanks, tabs and
  // line ends around it are dropped. Calls are taken one at a time.
  Outcome recognizeAddress(const std::string& entered);

  // Starts the five crawl threads over pages 1..total of the current job.
  // Refused (false) while a crawl runs.
  bool startCrawl(int total);

  bool crawlRunning() const { return liveThreads_.load() > 0; }
  // Blocks until the crawl threads have ended.
  void waitForCrawl();
  // The crawl threads take no further page; pages being read are finished
  // but say nothing (the stop has been said). Does not wait (a front end
  // can then wait while it keeps serving the list's executor). No crawl can
  // start afterwards.
  void requestStop() { stopping_ = true; }
  // Asked as requestStop() is, at the same checkpoints (set before the
  // crawl starts; any thread).
  void setStopWhen(std::function<bool()> stopWhen) { stopWhen_ = std::move(stopWhen); }

  // Set before recognizeAddress; applies to the rows found from then on.
  void setRowFilter(RowFilter filter);

  // Listing pages of the current crawl read so far.
  int pagesRead() const { return pagesDone_.load(); }

  // The job as the crawl threads see it now.
  CrawlJobView job() const { return job_.view(); }

  static constexpr int kCrawlThreads = 5;
  // A page total beyond this is cut to it: no real shop has more listing
  // pages, and a larger number would make a crawl that never ends.
  static constexpr int kMaxPageTotal = 10000;

 private:
  Outcome recognizeItem(const std::string& address);
  Outcome recognizeShop(const std::string& address);
  Outcome recognizeCategory(const std::string& address);
  Outcome readFirstListingPage(const std::string& page);
  void crawlThread(int number);
  // The page text of an address; a page that could not be read is named in
  // the log with why (`who` leads the line: empty or a crawl thread's words).
  // `failed`: the page could not be read at all (its line is logged).
  std::string fetchText(const std::string& address, const std::string& who = {}, bool* failed = nullptr) const;
  void joinThreads();
  // Appends the row unless the filter keeps it out.
  void offerRow(const std::string& name, const std::string& price, const std::string& address, const std::string& id);

  ItemList& list_;
  RunLog& log_;
  Deployment deployment_;
  ModeSource inputMode_;
  PageSource pages_;  // empty: the web layer's page fetcher
  RowFilter filter_;  // empty: every row is added
  std::function<bool()> stopWhen_;
  bool stopAsked() const { return stopping_ || (stopWhen_ && stopWhen_()); }

  CrawlJob job_;
  std::atomic<int> pagesDone_{0};
  std::atomic<int> liveThreads_{0};
  std::atomic<bool> stopping_{false};

  std::mutex recognizing_;
  std::mutex threadsMutex_;  // guards threads_
  std::vector<std::thread> threads_;
  std::mutex doneMutex_;
  std::condition_variable done_;
};

}  // namespace fenlio::collector
