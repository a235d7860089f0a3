#pragma once
// One run's state, shared by its workers (run_work.cpp) and the runner that
// starts, pauses and stops it (batch_run.cpp). Private to this folder.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/data_package.h"
#include "engine/item_mapping.h"
#include "engine/picture_download.h"
#include "engine/response_document.h"
#include "run/batch_run.h"
#include "run/item_request.h"
#include "run/run_report_steps.h"
#include "web/api_client.h"
#include "web/fetch_pool.h"
#include "web/fetcher.h"

namespace fenlio::engine {

inline std::string number(long long n) { return std::to_string(n); }

// The picture settings of an item fetched with this page.
inline PictureJob pictureSettings(const SettingsPage& page, int failurePolicy, const std::string& folder, int layout) {
  PictureJob job;
  job.folder = folder;
  job.layout = layout;
  job.downloadDescription = page.downloadDescPictures;
  job.taobaoOnly = page.downloadDescPictures && page.taobaoOnly;
  job.failurePolicy = failurePolicy;
  return job;
}

// One run: its rows, counters, flags and package. Shared by its workers and
// the runner; outlives the runner's interest until its last worker left.
struct BatchRunner::Run {
  // Fixed at start.
  BatchRunner* runner = nullptr;
  ItemList* list = nullptr;
  RunLog* log = nullptr;
  const Settings* settings = nullptr;
  std::vector<ItemRow> rows;
  int total = 0;
  int layout = 5;
  std::string packagePath;
  std::string pictureFolder;
  web::CredentialList credentials;
  std::unique_ptr<web::ApiClient> api;
  MappingSettings startMapping;
  FinishedHandler finished;
  ProgressHandler progress;
  PackageWrittenHandler packageWritten;
  PageFetch pageFetch;
  PictureFetchFn pictureFetch;
  int fetchTimeout = 90;
  std::shared_ptr<web::Allowance> allowance;
  AllowanceWaitHandler allowanceWait;
  // The gateway's slots this run shares with others, and its place in their line.
  std::shared_ptr<GatewaySlots> gatewaySlots;
  std::uint64_t slotPlace = 0;
  ItemRequests requests;
  // Every credential is held past the wait allowed: no row is taken any more,
  // and the first credential is free again at `freeAt` (seconds since 1970).
  std::atomic<bool> allowanceSpent{false};
  std::atomic<std::int64_t> freeAt{0};

  DataPackage package;
  PictureNames names;
  // Held until the run finishes or is stopped (the runner's mutex guards it).
  std::shared_ptr<PackageLock> packageLock;
  bool replaceExisting = false;
  // The item pictures of all workers; null when they go one at a time.
  std::unique_ptr<web::FetchPool> picturePool;
  // The journal of the run, and what was taken from it at the start.
  std::unique_ptr<RunJournal> journal;
  bool removeJournalAtFinish = true;
  bool writeEmptyPackage = true;
  int fromJournal = 0;
  int journalFailedPictures = 0;
  std::string itemHost;
  std::string mallItemHost;

  std::atomic<int> nextRow{0};
  std::atomic<int> finishedWorkers{0};
  std::atomic<int> done{0};
  std::atomic<int> liveWorkers{0};
  std::atomic<bool> active{true};     // neither stopped nor finished
  std::atomic<bool> stopSeen{false};  // Stop was pressed: downloads under way give up
  std::atomic<int> failedPictures{0};
  report::ReportBook book;
  std::atomic<int> checkFindings{0};
  bool fixTitle = false;  // [CHECK] fix_title, as the run started
  std::vector<std::thread> threads;

  // The gate: every log line, list change and package change of a worker
  // passes it, so after Pause or Stop returns no worker adds anything.
  std::mutex gate;
  std::condition_variable wake;
  bool stopRequested = false;
  bool pausedFlag = false;
  bool finishing = false;
  // Answers come back whose items are not in the journal yet, by the list
  // row's key (under the gate): a stop keeps them there, so that the run
  // that continues it does not ask the gateway for them again.
  std::map<std::uint64_t, JournalAnswer> inHand;

  std::mutex keysMutex;
  std::set<std::uint64_t> copiedKeys, bannedKeys;
  std::set<std::uint64_t> leftKeys;  // taken, but not asked for: the allowance was spent
  // The picture files of the items in the package, with the item's id:
  // checked once more before the package is written, as the folder may
  // have been deleted or emptied meanwhile.
  std::vector<std::pair<JournalFile, std::string>> writtenPictures;  // under keysMutex
  std::vector<PackagedRow> packaged;  // guarded by keysMutex

  // Waits while paused; false once stopped. Call with the gate held.
  bool passLocked(std::unique_lock<std::mutex>& lock) {
    wake.wait(lock, [this] { return !pausedFlag || stopRequested; });
    return !stopRequested;
  }
  bool checkpoint() {
    std::unique_lock lock(gate);
    return passLocked(lock);
  }
  bool say(const std::string& message) {
    std::unique_lock lock(gate);
    if (!passLocked(lock)) return false;
    log->append(message);
    return true;
  }

  // Marks the copied row unless the run is paused or stopped at the moment
  // the list carries the mark out (Pause and Stop run where the list's
  // operations run, so the check there cannot be overtaken). Waits out a
  // pause; false once stopped.
  bool markCopied(std::uint64_t key) {
    for (;;) {
      if (!checkpoint()) return false;
      bool stopped = false;
      const bool marked = list->markKeyIf(key, [&] {
        std::lock_guard lock(gate);
        stopped = stopRequested;
        return !stopRequested && !pausedFlag;
      });
      if (marked) return true;
      if (stopped) return false;
    }
  }

  PictureFetch pictureFetcher() {
    const int timeout = fetchTimeout;
    if (pictureFetch) {
      return wholeBodyFetch([fetch = pictureFetch, timeout](const std::string& url) { return fetch(url, timeout); });
    }
    // Pictures go to disk as they arrive; Stop abandons one under way.
    return [this, timeout](const std::string& url, const PictureSink& sink) {
      const web::FetchError e = web::streamPicture(url, timeout, sink, [this] { return !stopSeen.load(); });
      PictureFetchResult result;
      result.complete = !e.failed();
      result.status = e.status;
      result.cause = web::describeInDetail(e);
      return result;
    };
  }

  void setUpRequests(std::chrono::minutes maxWait) {
    requests.api = api.get();
    requests.credentials = &credentials;
    requests.allowance = allowance.get();
    requests.pageFetch = pageFetch;
    requests.fetchTimeout = fetchTimeout;
    requests.maxWait = maxWait;
    requests.checkpoint = [this] { return checkpoint(); };
    requests.say = [this](const std::string& line) { return say(line); };
    // Held as a pause holds a worker; a wait on bans shows the seconds left.
    requests.hold = [this](web::Allowance::Clock::time_point until, bool held) {
      std::unique_lock lock(gate);
      const auto over = [this] { return stopRequested || allowanceSpent; };
      return holdWorker(lock, wake, until, over, held ? allowanceWait : nullptr) && passLocked(lock);
    };
    requests.spent = [this](std::int64_t at) {
      std::int64_t none = 0;
      freeAt.compare_exchange_strong(none, at);
      std::lock_guard lock(gate);
      allowanceSpent = true;
      wake.notify_all();
    };
    requests.spentAlready = [this] { return allowanceSpent.load(); };
    requests.slots = gatewaySlots.get();
    requests.slotPlace = slotPlace;
    requests.stopSeen = [this] { return stopSeen.load(); };
  }

  int takeRow() {
    if (allowanceSpent) return 0;
    int current = nextRow.load();
    while (current < total) {
      if (nextRow.compare_exchange_weak(current, current + 1)) return current + 1;
    }
    return 0;
  }

  // An answer that gives a row, held until its item is in the journal;
  // none once Stop came (it keeps those held before).
  void holdAnswer(const ItemRow& row, std::string body, const ResponseDocument& doc) {
    if (!journal || body.empty() || doc.text("item_get_response/item/title").empty()) return;
    std::lock_guard lock(gate);
    if (!stopRequested) inHand[row.key] = JournalAnswer{row.id, row.name, row.price, row.address, std::move(body)};
  }
  void dropAnswer(std::uint64_t key) {
    std::lock_guard lock(gate);
    inHand.erase(key);
  }
  // The answer a stopped run kept for this row, if any.
  const std::string* keptAnswer(std::uint64_t key) const {
    if (!journal) return nullptr;
    const auto it = journal->keptAnswers().find(key);
    return it == journal->keptAnswers().end() ? nullptr : &it->second;
  }

  // A picture file about to be written goes into the journal first; false
  // once the run was stopped (nothing is written then).
  bool noteIntent(const std::string& path) {
    std::unique_lock lock(gate);
    if (!passLocked(lock)) return false;
    journal->noteIntent(path);
    if (auto failure = journal->takeFailure()) log->append(*failure);
    return true;
  }

  // Takes up the run's journal. The rows taken from it go first into the
  // package and first into the run's order, count as done, and are marked
  // as copied; the workers start after them.
  void carryOn(std::unique_ptr<RunJournal> taken, bool removeAtFinish, bool continued) {
    journal = std::move(taken);
    removeJournalAtFinish = removeAtFinish;
    if (!journal) return;
    std::vector<ItemRow> ordered;
    std::set<std::uint64_t> reused;
    for (const RunJournal::Reused& r : journal->reused()) {
      const auto it = std::find_if(rows.begin(), rows.end(), [&](const ItemRow& row) { return row.key == r.key; });
      if (it == rows.end() || reused.count(r.key) != 0) continue;
      if (!package.appendBuiltRow(r.row.packageRow, r.row.lost, r.row.id, layout)) continue;
      reused.insert(r.key);
      ordered.push_back(*it);
      copiedKeys.insert(r.key);
      // Its failed pictures as the run that fetched it had them: reported
      // again, and kept for a repair.
      std::vector<FailedPicture> failed = failedPicturesOf(r.row, pictureFolder);
      checkFindings += checkPackagedRow({*it, r.row.packageRow, failed, true, {}}, ordered.size() - 1, layout,
                                        pictureFolder, *log, book);
      packaged.push_back({*it, writtenFields(r.row.packageRow), std::move(failed)});
      journalFailedPictures += r.row.failedPictures;
      // Their picture names stay theirs.
      for (const JournalFile& f : r.row.files) {
        if (f.path.find('/') == std::string::npos) names.reserve(f.path.substr(0, 32));
        writtenPictures.push_back({JournalFile{pictureFolder + "/" + f.path, f.size, f.md5}, r.row.id});
      }
      list->markKeyIf(r.key, [] { return true; });
    }
    for (const ItemRow& row : rows) {
      if (reused.count(row.key) == 0) ordered.push_back(row);
    }
    rows = std::move(ordered);
    fromJournal = static_cast<int>(reused.size());
    nextRow = fromJournal;
    done = fromJournal;
    if (continued) {
      log->append("  继续上次未完成的数据包：断点记录中的 " + number(fromJournal) + " 个宝贝不再下载，还需下载 " +
                  number(total - fromJournal) + " 个宝贝\r\n");
      if (const auto kept = journal->keptAnswers().size(); kept > 0) {
        log->append("  断点记录中保存了 " + number(static_cast<long long>(kept)) +
                    " 个宝贝在停止时已收到的接口回答，这些宝贝不再调用接口\r\n");
      }
    }
  }

  MappingSettings mappingFor(const SettingsPage& page) const {
    MappingSettings m = mappingSettings(page, layout);
    m.layout = layout;
    // A setting edited into something the mapping cannot apply while the run
    // goes on keeps the value the run started with.
    if (priceStockProblem(page)) {
      m.priceAdjust = startMapping.priceAdjust;
      m.percentage = startMapping.percentage;
      m.unifiedStock = startMapping.unifiedStock;
      m.stock = startMapping.stock;
      m.rules = startMapping.rules;
    }
    return m;
  }

  // An item with a banned word: not copied, its row stays like a failed one.
  bool keepOut(int index, int rowNumber, const ItemRow& row, const std::string& word, const ResponseDocument& doc) {
    package.countBanned(row.id);
    {
      std::lock_guard keys(keysMutex);
      bannedKeys.insert(row.key);
    }
    const std::string title = doc.text("item_get_response/item/title");
    book.item(static_cast<std::size_t>(rowNumber - 1), {row.id, title, report::Result::Banned, word, row.address});
    if (!say(bannedLine(word, title, row.id) + "\r\n")) return false;
    return itemDone(index, rowNumber);
  }

  // An item's closing line and its count in the progress, copied or not.
  // False when the run was stopped.
  bool itemDone(int index, int rowNumber) {
    {
      std::unique_lock lock(gate);
      if (!passLocked(lock)) return false;
      DataPackage::itemFinished(*log, index, rowNumber, total);
    }
    const int finishedItems = ++done;
    if (progress) progress(finishedItems, total);
    return true;
  }

  struct Item;
  void work(int index);
  // The rest of an item once its pictures are there: its package row, its
  // list mark, its closing line. False when the run was stopped.
  bool complete(int index, Item& item);
  void finish(int index, int rowNumber);
  int countPicturesGone();
};

// One item from its gateway answer to its end. With pictures together a
// worker asks the gateway for its next item while this one's pictures are
// still coming, so the item lives apart from the loop that took it.
struct BatchRunner::Run::Item {
  ItemRow row;
  int rowNumber = 0;
  ResponseDocument doc;
  Answer answer;
  MappingSettings mapping;
  ItemRecord record;
  PictureJob job;
  std::atomic<int> failedPictures{0};
  RunJournal::Copied copied;
  std::vector<FailedPicture> failed;  // filled by the picture step, read once it is over
  std::string cutFrom;                // the title before [CHECK] fix_title cut it
  // Its pictures and then its end (complete), when they go on beside the
  // worker: false once the run was stopped.
  std::shared_future<bool> ended;
};

}  // namespace fenlio::engine
