#include "run/batch_run.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

#include "base/filesys.h"
#include "base/text.h"
#include "run/leftover_sweep.h"
#include "run/run_state.h"

namespace fenlio::engine {

const char* const kBadPackagePathMessage = "请检查保存的文件名是否正确！";
const char* const kTooManyRowsMessage = "每次采集数量不超过1000个，如超过，请按帮助拆分为几次分别采集！";
const char* const kNoCredentialsMessage = "预定信息 加载失败，请重新启动--";

BatchRunner::BatchRunner(ItemList& list, RunLog& log, const Settings& settings, Deployment deployment,
                         web::CredentialList credentials)
    : list_(list),
      log_(log),
      settings_(settings),
      deployment_(std::move(deployment)),
      credentials_(std::move(credentials)) {}

BatchRunner::~BatchRunner() {
  stop();
  const auto runs = [this] {
    std::lock_guard lock(mutex_);
    return runs_;
  }();
  for (const auto& run : runs) {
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
  std::erase_if(runs_, [](const std::shared_ptr<Run>& run) {
    if (run->liveWorkers.load() != 0) return false;
    for (auto& t : run->threads) {
      if (t.joinable()) t.join();
    }
    return true;
  });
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
  std::copy_if(all.begin(), all.end(), std::back_inserter(rows), [](const ItemRow& row) { return !row.id.empty(); });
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
    run->gatewaySlots = gatewaySlots_;
    if (gatewaySlots_) run->slotPlace = gatewaySlots_->join();
    if (picturesTogether_) run->picturePool = std::make_unique<web::FetchPool>(web::FetchPool::Limits{kPicturesInFlight, kPicturesPerHost});
  }
  run->packageLock = std::move(packageLock);
  run->replaceExisting = options.replaceExisting.value_or(packageStands);
  run->writeEmptyPackage = options.writeEmptyPackage;
  run->startMapping = mappingSettings(page, run->layout);
  run->fixTitle = page.fixTitle;
  run->carryOn(std::move(journal), options.removeJournalAtFinish,
               options.journal == RunJournal::Use::Continue && found.kind == JournalState::Kind::Usable);
  run->setUpRequests(std::chrono::minutes(deployment_.allowance.maxWaitMinutes));
  // Rows taken from the journal cost no call.
  const int kept = run->journal ? static_cast<int>(run->journal->keptAnswers().size()) : 0;
  for (const std::string& line : allowanceOpening(*run->allowance, run->total - run->fromJournal - kept)) {
    log_.append(line);
  }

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
  std::vector<JournalAnswer> inHand;
  {
    std::lock_guard gate(current_->gate);
    if (current_->finishing) return false;
    current_->stopRequested = true;
    current_->stopSeen = true;
    current_->pausedFlag = false;
    current_->wake.notify_all();
    for (auto& [key, answer] : current_->inHand) inHand.push_back(std::move(answer));
    current_->inHand.clear();
  }
  if (current_->gatewaySlots) current_->gatewaySlots->wake();
  // Before the package is another run's to take: nothing of this run is
  // written to its journal afterwards, but the answers that had come back
  // for items not done yet.
  if (current_->journal) {
    if (!inHand.empty()) current_->journal->keepAnswers(inHand);
    current_->journal->close();
  }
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
