#include "run/batch_run.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <future>
#include <set>
#include <system_error>
#include <thread>

#include "base/filesys.h"
#include "base/text.h"
#include "base/timetext.h"
#include "engine/data_package.h"
#include "engine/item_mapping.h"
#include "engine/picture_download.h"
#include "engine/response_document.h"
#include "run/item_request.h"
#include "run/leftover_sweep.h"
#include "run/run_report_steps.h"
#include "web/api_client.h"
#include "web/fetch_pool.h"
#include "web/fetcher.h"

namespace fenlio::engine {

const char* const kBadPackagePathMessage = "请检查保存的文件名是否正确！";
const char* const kTooManyRowsMessage = "每次采集数量不超过1000个，如超过，请按帮助拆分为几次分别采集！";
const char* const kNoCredentialsMessage = "预定信息 加载失败，请重新启动--";

namespace {

std::string number(long long n) { return std::to_string(n); }

// The picture settings of an item fetched with this page.
PictureJob pictureSettings(const SettingsPage& page, int failurePolicy, const std::string& folder, int layout) {
  PictureJob job;
  job.folder = folder;
  job.layout = layout;
  job.downloadDescription = page.downloadDescPictures;
  job.taobaoOnly = page.downloadDescPictures && page.taobaoOnly;
  job.failurePolicy = failurePolicy;
  return job;
}

}  // namespace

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
  }

  int takeRow() {
    if (allowanceSpent) return 0;
    int current = nextRow.load();
    while (current < total) {
      if (nextRow.compare_exchange_weak(current, current + 1)) return current + 1;
    }
    return 0;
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
      packaged.push_back({*it, writtenFields(r.row.packageRow), {}});
      checkFindings += checkPackagedRow({*it, r.row.packageRow, {}, true, {}}, ordered.size() - 1, layout,
                                        pictureFolder, *log, book);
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

int BatchRunner::Run::countPicturesGone() {
  std::vector<std::pair<JournalFile, std::string>> pictures;
  {
    std::lock_guard lock(keysMutex);
    pictures = writtenPictures;
  }
  int gone = 0;
  for (const auto& [file, id] : pictures) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(platform::pathFromUtf8(file.path), ec);
    if (!ec && size == file.size) continue;
    ++gone;
    log->append("  图片文件写好后已不在：" + file.path + "（ID " + id + "）  原因：" +
                (ec ? files::errnoDetail(ec.value()) : std::string("大小已改变")) + "\r\n");
  }
  return gone;
}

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

void BatchRunner::Run::work(int index) {
  const std::string k = number(index);
  const std::string n = number(total);
  int cursor = 0;
  int rowNumber = 0;
  // The items whose pictures are still on their way, oldest first (pictures
  // together only). Each ends on its own thread once its pictures are there
  // and the one before it has ended, so neither its pictures nor its end (the
  // journal's flush to disk among them) keep the worker from its next
  // gateway call. However the worker leaves, it waits for them first: they
  // use the item.
  struct Ahead {
    std::deque<std::unique_ptr<Item>> items;
    ~Ahead() {
      for (const auto& item : items) item->ended.wait();
    }
  } ahead;

  for (;;) {
    if (!checkpoint()) return;
    const int taken = takeRow();
    if (taken == 0) break;
    rowNumber = taken;
    auto item = std::make_unique<Item>();
    item->row = rows[static_cast<std::size_t>(rowNumber - 1)];
    item->rowNumber = rowNumber;
    const ItemRow& row = item->row;
    ResponseDocument& doc = item->doc;
    const std::string r = number(rowNumber);
    if (!say("线程：" + k + "  开始下载 第：" + r + "/" + n + " 个宝贝:" + row.name + "\r\n")) return;

    const RequestEnd asked = requestItem(requests, doc, item->answer, index, rowNumber, row.id, cursor);
    if (asked == RequestEnd::Stopped) return;
    if (asked == RequestEnd::AllowanceSpent) {
      // Not asked for: the row stays in the list for a later run.
      std::lock_guard keys(keysMutex);
      leftKeys.insert(row.key);
      break;
    }
    // Up to kItemsAhead items go on while the worker asks for the next.
    for (; ahead.items.size() >= kItemsAhead; ahead.items.pop_front()) {
      if (!ahead.items.front()->ended.get()) return;
    }

    const SettingsPage page = settings->page();
    item->mapping = mappingFor(page);
    if (auto word = bannedWord(doc, item->mapping)) {
      if (!keepOut(index, rowNumber, row, *word, doc)) return;
      continue;
    }
    {
      std::unique_lock lock(gate);
      if (!passLocked(lock)) return;
      item->record = mapItem(doc, row.id, item->mapping, *log, index, rowNumber, total);
    }
    // Cut before the pictures, which take their names from the title.
    if (fixTitle) item->cutFrom = cutLongTitle(item->record.title);

    PictureJob& job = item->job;
    job = pictureSettings(page, settings->pictureFailurePolicy(), pictureFolder, layout);
    job.workerIndex = index;
    job.rowNumber = rowNumber;
    job.total = total;
    job.fetch = pictureFetcher();
    job.log = [this](const std::string& message) { return say(message); };
    job.proceed = [this] { return checkpoint(); };
    job.stopped = [this] { return stopSeen.load(); };
    job.failedPictures = &item->failedPictures;
    job.failed = [&failed = item->failed](const std::string& url, const std::string& path, const std::string& cause) {
      failed.push_back({url, path, cause});
    };
    job.names = &names;
    job.pool = picturePool.get();
    if (journal) job.beforeWrite = [this](const std::string& path) { return noteIntent(path); };
    job.written = [&copied = item->copied](const std::string& path, std::uint64_t bytes, const std::string& md5) {
      copied.pictures[path] = JournalFile{path, bytes, md5};
    };
    if (!picturePool) {
      if (!downloadPictures(item->record, doc, job) || !complete(index, *item)) return;
      continue;
    }
    const std::shared_future<bool> before =
        ahead.items.empty() ? std::shared_future<bool>() : ahead.items.back()->ended;
    const auto end = [this, index, going = item.get(), before] {
      const bool fetched = downloadPictures(going->record, going->doc, going->job);
      // A worker's items end in the order it took them.
      const bool goOn = !before.valid() || before.get();
      return fetched && goOn && complete(index, *going);
    };
    try {
      item->ended = std::async(std::launch::async, end).share();
    } catch (const std::system_error&) {
      // No thread to spare: this item ends before the next answer.
      std::promise<bool> now;
      now.set_value(end());
      item->ended = now.get_future().share();
    }
    ahead.items.push_back(std::move(item));
  }
  for (; !ahead.items.empty(); ahead.items.pop_front()) {
    if (!ahead.items.front()->ended.get()) return;
  }

  if (++finishedWorkers == kRunWorkers) finish(index, rowNumber);
}

bool BatchRunner::Run::complete(int index, Item& item) {
  const ItemRow& row = item.row;
  const std::string k = number(index);
  const std::string r = number(item.rowNumber);
  failedPictures += item.failedPictures.load();

  bool added = false;
  RunJournal::Copied& copied = item.copied;
  // The pictures are done: the answer is needed no more, only why it gave
  // no row. A large one is not held beside its package row.
  const std::string whyNot = itemFailureCause(item.doc, item.answer.empty, item.answer.status, item.answer.cause);
  item.doc.clear();
  {
    std::unique_lock lock(gate);
    if (!passLocked(lock)) return false;
    added = package.appendRecord(std::move(item.record), layout, &copied.packageRow, &copied.lost);
    if (added && journal) {
      copied.from = row;
      JournalSettings made = JournalSettings::of(item.mapping, item.job, itemHost, mallItemHost);
      made.fixTitle = fixTitle;
      copied.settingsDigest = made.digest();
      copied.failedPictures = item.failedPictures.load();
    }
  }
  // On disk before the item counts as done; outside the gate, so that the
  // other workers need not wait for the disk (Stop closes the journal).
  if (added && journal && !journal->addCopied(copied)) {
    if (auto failure = journal->takeFailure(); failure && !say(*failure)) return false;
  }
  const auto at = static_cast<std::size_t>(item.rowNumber - 1);
  if (!added) {
    bookFailedItem(row, whyNot, item.failed, at, book);
    if (!say("线程：" + k + "  第" + r + "个宝贝复制失败：" + row.name + "（ID " + row.id + "）  原因：" + whyNot +
             "\r\n")) {
      return false;
    }
  } else {
    {
      std::lock_guard keys(keysMutex);
      copiedKeys.insert(row.key);
      for (const auto& [path, file] : copied.pictures) writtenPictures.push_back({file, row.id});
      packaged.push_back({row, writtenFields(copied.packageRow), item.failed});
    }
    // Checked as the package takes it: the row itself is not kept for later.
    checkFindings += checkPackagedRow({row, copied.packageRow, item.failed, false, item.cutFrom}, at, layout,
                                      pictureFolder, *log, book);
    // The selection shows what was copied; what leaves the list at the end
    // goes by the rows' identities, not by the selection.
    if (!markCopied(row.key)) return false;
  }
  return itemDone(index, item.rowNumber);
}

void BatchRunner::Run::finish(int index, int rowNumber) {
  {
    std::unique_lock lock(gate);
    if (!passLocked(lock)) return;
    // From here on Stop is too late: the package is being written.
    finishing = true;
  }
  RunSummary summary;
  summary.total = total;
  summary.packagePath = packagePath;
  summary.pictureFolder = pictureFolder;
  summary.fromJournal = fromJournal;
  if (journal) summary.journalPath = journal->path();
  if (allowanceSpent) {
    // Rows never asked for are neither copied nor failed.
    std::lock_guard lock(keysMutex);
    for (int i = nextRow.load(); i < total; ++i) leftKeys.insert(rows[static_cast<std::size_t>(i)].key);
    summary.end = RunSummary::End::AllowanceSpent;
    summary.leftForAllowance = total - done.load();
    summary.leftKeys = leftKeys;
    summary.allowanceFreeAt = freeAt.load();
    package.setLeftOut(summary.leftForAllowance);
    bookLeftForAllowance(rows, leftKeys, summary.allowanceFreeAt, book);
  }
  const int picturesGone = countPicturesGone();
  summary.checkFindings = checkFindings.load();
  const DataPackage::Outcome outcome =
      package.complete(*log, index, rowNumber, total, packagePath, layout,
                       replaceExisting ? files::Existing::Replace : files::Existing::Keep);
  summary.copied = package.rowCount();
  summary.failed = package.failureCount();
  summary.banned = package.bannedCount();
  summary.bannedIds = package.bannedIds();
  summary.packageWritten = outcome.ok;
  summary.packageAppeared = outcome.appeared;
  summary.error = outcome.error;
  summary.failedPictures = failedPictures.load() + journalFailedPictures + picturesGone;
  if (summary.failedPictures > 0) {
    log->append(" 图片下载失败：" + number(summary.failedPictures) + " 张（原因见上面的记录）\r\n");
  }
  if (summary.checkFindings > 0) log->append(" 检查提示：" + number(summary.checkFindings) + "\r\n");
  // Beside the package it describes: written only once the package stands.
  if (outcome.ok) summary.reportPath = writeRunReport(packagePath, book, *log);
  if (journal) {
    // What items that never completed left goes once a package stands.
    if (outcome.ok) {
      for (const std::string& line : journal->removeLeftovers()) log->append(line);
    }
    journal->close();
  }
  if (outcome.ok) {
    std::vector<PackagedRow> written;
    {
      std::lock_guard lock(keysMutex);
      summary.copiedKeys = copiedKeys;
      summary.bannedKeys = bannedKeys;
      written = packaged;
    }
    if (packageWritten) packageWritten(packagePath, written);
    list->removeKeys(summary.copiedKeys);
    if (summary.end == RunSummary::End::AllowanceSpent) log->append(" " + allowanceSpentLine(summary) + "\r\n");
    std::string error;
    if (journal && removeJournalAtFinish && !RunJournal::remove(journal->path(), &error)) {
      log->append("  断点记录 " + journal->path() + " 无法删除：" + error + "\r\n");
    }
  } else {
    // Without a package nothing was copied: every row stays for another try.
    if (outcome.appeared) {
      log->append(" 数据包没有写成：生成期间 " + packagePath + " 出现了另一个文件，没有覆盖它，宝贝列表保持不变！\r\n");
    } else {
      log->append(" 数据包没有写成：" + packagePath + "，宝贝列表保持不变！\r\n");
    }
    // Only a journal that is there can be continued.
    if (journal && files::exists(journal->path())) {
      log->append("  断点记录留在 " + journal->path() + "，下次生成同一个数据包时可以继续\r\n");
    }
    list->clearSelection();
  }
  {
    std::lock_guard lock(runner->mutex_);
    runner->lastSummary_ = summary;
    active = false;
    packageLock.reset();
  }
  runner->idle_.notify_all();
  if (finished) finished(summary);
}

BatchRunner::BatchRunner(ItemList& list, RunLog& log, const Settings& settings, Deployment deployment,
                         web::CredentialList credentials)
    : list_(list),
      log_(log),
      settings_(settings),
      deployment_(std::move(deployment)),
      credentials_(std::move(credentials)) {}

BatchRunner::~BatchRunner() {
  stop();
  std::vector<std::shared_ptr<Run>> runs;
  {
    std::lock_guard lock(mutex_);
    runs = runs_;
  }
  for (auto& run : runs) {
    for (auto& t : run->threads) {
      if (t.joinable()) t.join();
    }
  }
}

void BatchRunner::setFinishedHandler(FinishedHandler handler) {
  std::lock_guard lock(mutex_);
  finished_ = std::move(handler);
}

void BatchRunner::setProgressHandler(ProgressHandler handler) {
  std::lock_guard lock(mutex_);
  progress_ = std::move(handler);
}

void BatchRunner::setPackageWrittenHandler(PackageWrittenHandler handler) {
  std::lock_guard lock(mutex_);
  packageWritten_ = std::move(handler);
}

void BatchRunner::setFetchTimeout(int seconds) {
  std::lock_guard lock(mutex_);
  fetchTimeout_ = seconds > 0 ? seconds : 90;
}

void BatchRunner::setLayout(int layout) {
  std::lock_guard lock(mutex_);
  layout_ = layout == 4 || layout == 5 ? layout : 0;
}

void BatchRunner::setFetchers(PageFetch page, PictureFetchFn picture) {
  std::lock_guard lock(mutex_);
  pageFetch_ = std::move(page);
  pictureFetch_ = std::move(picture);
}

void BatchRunner::setPicturesTogether(bool together) {
  std::lock_guard lock(mutex_);
  picturesTogether_ = together;
}

void BatchRunner::reapLocked() {
  for (auto it = runs_.begin(); it != runs_.end();) {
    if ((*it)->liveWorkers.load() == 0) {
      for (auto& t : (*it)->threads) {
        if (t.joinable()) t.join();
      }
      it = runs_.erase(it);
    } else {
      ++it;
    }
  }
}

int BatchRunner::layoutLocked() const {
  const int layout = layout_ != 0 ? layout_ : settings_.packageLayout();
  return layout == 4 ? 4 : 5;
}

RunJournal::Options BatchRunner::journalOptions(const std::string& packagePath, const PackagePlace& place,
                                                const SettingsPage& page, int layout) const {
  RunJournal::Options options;
  options.path = journalPathFor(packagePath);
  const PictureJob pictures = pictureSettings(page, settings_.pictureFailurePolicy(), place.pictureFolder, layout);
  options.settings =
      JournalSettings::of(mappingSettings(page, layout), pictures, deployment_.item_host, deployment_.mall_item_host);
  options.settings.fixTitle = page.fixTitle;
  return options;
}

namespace {
std::vector<ItemRow> rowsWithId(const std::vector<ItemRow>& all) {
  std::vector<ItemRow> rows;
  for (const ItemRow& row : all) {
    if (!row.id.empty()) rows.push_back(row);
  }
  return rows;
}
}  // namespace

JournalState BatchRunner::journalState(const std::string& packagePath) const {
  const auto place = packagePlace(packagePath);
  if (!place) return {};
  int layout = 5;
  {
    std::lock_guard lock(mutex_);
    layout = layoutLocked();
  }
  return RunJournal::inspect(journalOptions(packagePath, *place, settings_.page(), layout), rowsWithId(list_.rows()));
}

StartResult BatchRunner::start(const std::string& packagePath, const StartOptions& options) {
  StartResult result;
  if (running()) return result;
  if (list_.rowCount() == 0) return result;
  using Reason = StartResult::Reason;
  const auto refuse = [](std::string message, Reason reason) {
    StartResult refused;
    refused.kind = StartResult::Kind::Refused;
    refused.message = std::move(message);
    refused.reason = reason;
    return refused;
  };
  const auto place = packagePlace(packagePath);
  if (!place) return refuse(kBadPackagePathMessage, Reason::PackagePath);
  if (list_.rowCount() > kMaxRunRows) return refuse(kTooManyRowsMessage, Reason::TooManyRows);
  const SettingsPage page = settings_.page();
  if (auto problem = priceStockProblem(page)) return refuse(*problem, Reason::Settings);
  if (credentials_.empty()) return refuse(kNoCredentialsMessage, Reason::NoCredentials);
  if (auto problem = packageTargetProblem(packagePath, *place)) return refuse(*problem, Reason::PackagePath);
  // Before the journal is read: another run's journal is not this run's to
  // continue or discard.
  std::shared_ptr<PackageLock> packageLock = options.lock;
  if (!packageLock) {
    PackageLockError why;
    packageLock = PackageLock::acquire(packagePath, &why);
    if (!packageLock) {
      StartResult refused = refuse(packageLockText(packagePath, why), Reason::Locked);
      refused.lock = std::move(why);
      return refused;
    }
  }
  std::error_code existing;
  const bool packageStands = std::filesystem::exists(std::filesystem::symlink_status(platform::pathFromUtf8(packagePath), existing));

  int layout = 5;
  {
    std::lock_guard lock(mutex_);
    layout = layoutLocked();
  }
  RunJournal::Options setup = journalOptions(packagePath, *place, page, layout);
  setup.use = options.journal;
  JournalState found;
  std::unique_ptr<RunJournal> journal = RunJournal::open(setup, rowsWithId(list_.rows()), found);
  if (!journal) {
    StartResult refused = refuse("数据包 " + packagePath + " 有上次未完成的断点记录，但不能用来继续：" +
                                     journalProblemText(found) + "。要重新开始，请丢弃这个记录。",
                                 Reason::Journal);
    refused.journal = std::move(found);
    return refused;
  }

  // Marks a stopped run left behind are not this run's.
  list_.clearSelection();
  for (int i = list_.rowCount() - 1; i >= 0; --i) {
    if (list_.cellText(i, 3).empty()) list_.removeAt(i);
  }
  std::vector<ItemRow> rows = list_.rows();
  log_.append("  去除空ID宝贝【实际宝贝数量为" + number(static_cast<long long>(rows.size())) + "  个宝贝】\r\n");
  list_.refreshCount();
  for (const std::string& note : found.notes) log_.append(note);

  auto run = std::make_shared<Run>();
  run->runner = this;
  run->list = &list_;
  run->log = &log_;
  run->settings = &settings_;
  run->total = static_cast<int>(rows.size());
  run->rows = std::move(rows);
  run->packagePath = packagePath;
  run->pictureFolder = place->pictureFolder;
  run->credentials = credentials_;
  run->api = std::make_unique<web::ApiClient>(deployment_.gateway);
  run->package.setMallItemHost(deployment_.mall_item_host);
  run->package.reset();
  run->layout = layout;
  run->itemHost = deployment_.item_host;
  run->mallItemHost = deployment_.mall_item_host;
  {
    std::lock_guard lock(mutex_);
    run->finished = finished_;
    run->progress = progress_;
    run->packageWritten = packageWritten_;
    run->pageFetch = pageFetch_;
    run->pictureFetch = pictureFetch_;
    run->fetchTimeout = fetchTimeout_;
    run->allowance = allowanceLocked();
    run->allowanceWait = allowanceWait_;
    if (picturesTogether_) run->picturePool = std::make_unique<web::FetchPool>(web::FetchPool::Limits{kPicturesInFlight, kPicturesPerHost});
  }
  run->packageLock = std::move(packageLock);
  run->replaceExisting = options.replaceExisting.value_or(packageStands);
  run->startMapping = mappingSettings(page, run->layout);
  run->fixTitle = page.fixTitle;
  run->carryOn(std::move(journal), options.removeJournalAtFinish,
               options.journal == RunJournal::Use::Continue && found.kind == JournalState::Kind::Usable);
  run->setUpRequests(std::chrono::minutes(deployment_.allowance.maxWaitMinutes));
  // Rows taken from the journal cost no call.
  for (const std::string& line : allowanceOpening(*run->allowance, run->total - run->fromJournal)) log_.append(line);

  // What a killed run left half written goes; a live run's files stay.
  for (const std::string& line : sweepRunLeftovers(packagePath, run->pictureFolder)) log_.append(line);

  // One level; an existing folder is fine. Pictures of a folder that could
  // not be made fail later one by one, so say it once here.
  std::error_code ec;
  if (!std::filesystem::is_directory(platform::pathFromUtf8(run->pictureFolder), ec)) {
    std::filesystem::create_directory(platform::pathFromUtf8(run->pictureFolder), ec);
    if (ec) log_.append("  图片文件夹创建失败：" + run->pictureFolder + "\r\n");
  }

  std::lock_guard lock(mutex_);
  reapLocked();
  current_ = run;
  runs_.push_back(run);
  run->liveWorkers = kRunWorkers;
  for (int index = 1; index <= kRunWorkers; ++index) {
    run->threads.emplace_back([run, index] {
      run->work(index);
      BatchRunner* runner = run->runner;
      std::lock_guard done(runner->mutex_);
      --run->liveWorkers;
      runner->idle_.notify_all();
    });
  }
  result.kind = StartResult::Kind::Started;
  result.journal = std::move(found);
  return result;
}

bool BatchRunner::togglePause() {
  std::lock_guard lock(mutex_);
  if (!current_ || !current_->active) return false;
  std::lock_guard gate(current_->gate);
  current_->pausedFlag = !current_->pausedFlag;
  current_->wake.notify_all();
  return current_->pausedFlag;
}

bool BatchRunner::stop() {
  std::lock_guard lock(mutex_);
  if (!current_ || !current_->active) return false;
  {
    std::lock_guard gate(current_->gate);
    if (current_->finishing) return false;
    current_->stopRequested = true;
    current_->stopSeen = true;
    current_->pausedFlag = false;
    current_->wake.notify_all();
  }
  // Before the package is another run's to take: nothing of this run is
  // written to its journal afterwards.
  if (current_->journal) current_->journal->close();
  current_->active = false;
  current_->packageLock.reset();
  idle_.notify_all();
  return true;
}

bool BatchRunner::running() const {
  std::lock_guard lock(mutex_);
  return current_ && current_->active;
}

bool BatchRunner::paused() const {
  std::lock_guard lock(mutex_);
  if (!current_ || !current_->active) return false;
  std::lock_guard gate(current_->gate);
  return current_->pausedFlag;
}

int BatchRunner::itemsDone() const {
  std::lock_guard lock(mutex_);
  return current_ ? current_->done.load() : 0;
}

int BatchRunner::total() const {
  std::lock_guard lock(mutex_);
  return current_ ? current_->total : 0;
}

std::optional<RunSummary> BatchRunner::lastSummary() const {
  std::lock_guard lock(mutex_);
  return lastSummary_;
}

bool BatchRunner::waitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [this] { return !current_ || !current_->active; });
}

bool BatchRunner::waitWorkers(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [this] {
    for (const auto& run : runs_) {
      if (run->liveWorkers.load() != 0) return false;
    }
    return true;
  });
}

}  // namespace fenlio::engine
