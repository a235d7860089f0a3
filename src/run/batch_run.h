#pragma once
// The generation run: five workers turn the rows of the item list into one
// data package. Usable from the window and from the command line: nothing
// here touches a widget; the front end gets its events through handlers.
//
// Each start makes a new run object that owns its counters, flags, rows and
// package. A stopped run keeps its object until its last worker has left
// (a worker may still wait for a fetch), and nothing it does after the stop
// reaches the log, the list, the package file or the next run.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/deployment.h"
#include "base/runlog.h"
#include "base/settings.h"
#include "run/csv_row.h"
#include "run/gateway_slots.h"
#include "run/package_lock.h"
#include "run/package_place.h"
#include "run/run_journal.h"
#include "itemlist/itemlist.h"
#include "web/allowance.h"
#include "web/credentials.h"

namespace fenlio::engine {

using AllowanceWaitHandler = std::function<void(int secondsLeft)>;

// The totals of a finished run. A run that continued an interrupted one
// counts as a whole: the rows taken from the journal are among `total` and
// `copied` (and their failed pictures among `failedPictures`).
struct RunSummary {
  int total = 0;                       // rows the run set out to copy
  int copied = 0;                      // rows of the package
  int failed = 0;                      // total - copied
  int banned = 0;                      // of `failed`, items kept out for a banned word
  std::vector<std::string> bannedIds;  // their ids
  int failedPictures = 0;              // pictures that could not be fetched or written
  int fromJournal = 0;                 // of `copied`, rows taken from the journal, not fetched again
  int checkFindings = 0;               // "检查提示": limits of the import the rows break
  std::string reportPath;              // the report beside the package; empty when none was written
  std::set<std::uint64_t> copiedKeys;  // the list rows that went into the package
  std::set<std::uint64_t> bannedKeys;  // the list rows kept out for a banned word
  // False when the package file could not be written: the list then keeps
  // every row, and `error` says why.
  bool packageWritten = false;
  // No row was copied and the start asked for no package then
  // (StartOptions::writeEmptyPackage): no package, no report, no failure.
  bool emptyNotWritten = false;
  // The package was not written because a file appeared at its path while
  // the run was under way (and the run was not to replace one).
  bool packageAppeared = false;
  std::string error;
  std::string packagePath;
  std::string pictureFolder;
  // Complete: every row was asked for. AllowanceSpent: every credential was
  // held past [allowance] max_wait_minutes, so the run ended with what it
  // had: `leftForAllowance` rows (`leftKeys`) were not asked for and stay in
  // the list; they are not among `failed`, which is then total - copied -
  // leftForAllowance. The first credential is free again at
  // `allowanceFreeAt` (seconds since 1970). A temporary end: the same rows
  // can be run again after that time.
  enum class End { Complete, AllowanceSpent };
  End end = End::Complete;
  int leftForAllowance = 0;
  std::set<std::uint64_t> leftKeys;
  std::int64_t allowanceFreeAt = 0;
  // The run's journal. Removed once the package is written, unless the start
  // left that to the caller; kept when the package was not written.
  std::string journalPath;
};

// A picture a run could not fetch or write.
struct FailedPicture {
  std::string url;
  std::string file;  // where it was to go (the package names it already)
  std::string cause;
};

// One row of a written package: the list row it came from and the title and
// price the row holds (the row itself stays in the package only: it can be
// tens of megabytes).
struct PackagedRow {
  ItemRow from;
  WrittenFields written;
  std::vector<FailedPicture> failedPictures;  // for rows from the journal, those it names
};

// Why a start did not happen.
struct StartResult {
  enum class Kind {
    Started,
    Ignored,  // empty list, or a run is under way: nothing to say
    Refused,  // show `message` in a message box titled "提示"
  };
  // What a refusal is about, so a front end can name its own input.
  enum class Reason {
    None,
    PackagePath,    // the path, its folder or the picture folder's place
    TooManyRows,    // the list
    Settings,       // a price or stock setting
    NoCredentials,  // nothing was loaded at start-up
    Journal,        // the package's journal cannot be continued (see `journal`)
    Locked,         // another run holds the package (see `lock`)
  };
  Kind kind = Kind::Ignored;
  std::string message;
  Reason reason = Reason::None;
  // What the package's journal held: for a start, the rows taken from it
  // (`reusable`); for a refusal, why it cannot be used.
  JournalState journal;
  // Locked: who holds the package, or why its lock could not be taken.
  PackageLockError lock;
};

// How a start treats the package's journal.
struct StartOptions {
  // Continue: a usable journal is carried on, an unusable one refuses the
  // start (Reason::Journal). Fresh: any journal is discarded.
  RunJournal::Use journal = RunJournal::Use::Continue;
  // The journal goes once the package is written and the copied rows are
  // out of the list. A front end that keeps the list in a file of its own
  // (the command line) sets this to false and calls RunJournal::remove once
  // that file is written, so that a crash in between can still be continued.
  bool removeJournalAtFinish = true;
  // The package's lock, when the front end took it already (before it read
  // the journal, and to hold it past the run). Otherwise the start takes it;
  // the run lets its share go when it finishes or is stopped.
  std::shared_ptr<PackageLock> lock;
  // Whether the package may take the place of a file at its path when it is
  // written. Unset: only of one that stood there when the run started.
  std::optional<bool> replaceExisting;
  // False: a run that copied no row writes neither package nor report (the
  // watch keeps no such package), and its journal is left to the caller.
  bool writeEmptyPackage = true;
};

// Messages of a refused start.
extern const char* const kBadPackagePathMessage;  // "请检查保存的文件名是否正确！"
extern const char* const kTooManyRowsMessage;     // the 1000-row limit
extern const char* const kBadPercentageMessage;   // price adjustment on, percentage not a positive number
extern const char* const kBadStockMessage;        // unified stock on, quantity not a whole number >= 0
extern const char* const kNoCredentialsMessage;   // no credential pairs were loaded
extern const char* const kBadRulesMessage;        // followed by what is wrong with the price or word rules
// "接口调用额度已用完：N 个宝贝留在列表中，HH:MM 后可以继续" (local time).
std::string allowanceSpentLine(const RunSummary& summary);
constexpr int kMaxRunRows = 1000;
constexpr int kRunWorkers = 5;
// An item's pictures go out together: at most this many picture downloads
// at once in a run, and at most kPicturesPerHost to one host.
constexpr int kPicturesInFlight = 24;
constexpr int kPicturesPerHost = 6;
// A worker asks the gateway for its next item while the pictures of at most
// this many items it took before are still coming.
constexpr std::size_t kItemsAhead = 2;

// The message when the page's price, stock or rule settings cannot be applied
// (nothing when they are fine or switched off).
std::optional<std::string> priceStockProblem(const SettingsPage& page);

class BatchRunner {
 public:
  using FinishedHandler = std::function<void(const RunSummary&)>;
  using ProgressHandler = std::function<void(int done, int total)>;
  // The package file at `path` was written and holds these rows (those taken
  // from the journal too). Called on the last worker's thread before the
  // list changes; never for a run whose package was not written.
  using PackageWrittenHandler = std::function<void(const std::string& path, const std::vector<PackagedRow>& rows)>;
  using PageFetch = std::function<std::string(const std::string& url, int timeoutSeconds)>;
  using PictureFetchFn = std::function<std::string(const std::string& url, int timeoutSeconds)>;

  // The list, log and settings must outlive the runner. The credential list
  // is read-only from here on.
  BatchRunner(ItemList& list, RunLog& log, const Settings& settings, Deployment deployment,
              web::CredentialList credentials);
  // Stops a run under way and waits for every worker (at most one fetch
  // time limit). Must not be called from a handler.
  ~BatchRunner();
  BatchRunner(const BatchRunner&) = delete;
  BatchRunner& operator=(const BatchRunner&) = delete;

  // Handlers are taken by a run when it starts. `finished` is called on the
  // last worker's thread after the list was updated; `progress` on the
  // run's threads after each item (an item ends on a thread of its own).
  // Neither may block on the window thread for long or destroy the runner.
  void setFinishedHandler(FinishedHandler handler);
  void setProgressHandler(ProgressHandler handler);
  void setPackageWrittenHandler(PackageWrittenHandler handler);
  // Time limit of each gateway call and picture download (0 means 90 s).
  void setFetchTimeout(int seconds);
  // The package layout of the next runs: 4 or 5; 0 (the default) takes the
  // applied layout of the settings when the run starts.
  void setLayout(int layout);
  // Replaces the HTTP calls (tests); empty restores the fetcher.
  void setFetchers(PageFetch page, PictureFetchFn picture);
  // False: the next runs fetch an item's pictures one after the other, as a
  // worker once did (benchmarks compare the two; tests check that both give
  // the same log and package). True (the default): together.
  void setPicturesTogether(bool together);
  // Where bans and today's calls are shared with other programs (null: this
  // process alone). The allowance is kept across the runner's runs.
  void setAllowanceBook(std::shared_ptr<web::AllowanceBook> book);
  // The allowance the next runs keep to, made from the book when none was
  // given; another runner given it keeps to the same pace, counts and bans
  // (the watch's packages, one after another).
  std::shared_ptr<web::Allowance> allowance();
  void setAllowance(std::shared_ptr<web::Allowance> allowance);
  // Gateway slots shared with other runners whose runs go on beside this
  // one's (the watch's packages, one shop's beside the next): each call of
  // the next runs waits for one. Null (the default): a run's five workers
  // are the only callers.
  void setGatewaySlots(std::shared_ptr<GatewaySlots> slots);
  // The length of the allowance's "minute" (tests shorten it).
  void setAllowanceMinute(std::chrono::milliseconds minute);
  // Called on a worker thread while every credential is held: the seconds
  // left, once a second, and 0 when the wait is over. Must not block.
  void setAllowanceWaitHandler(AllowanceWaitHandler handler);

  // What the journal beside `packagePath` means for a start now, with the
  // list, settings and layout as they are: none, usable (how many rows it
  // proves, how many of them the list holds, how many are taken as they
  // are), or unusable and why. Reads only; call before start() to ask the
  // user whether to continue ("继续") or start over ("重新开始").
  JournalState journalState(const std::string& packagePath) const;

  // "生成数据包". Checks the list and the path (derived again from
  // `packagePath` here), drops rows without an id, takes up or discards the
  // package's journal as `options` say, and starts the workers. A package
  // another run holds is refused (Reason::Locked). A file at the package's
  // path that the run may not replace (see StartOptions) is left as it is:
  // the run then writes no package and keeps its journal. Rows taken
  // from the journal go first into the package and are not fetched again.
  StartResult start(const std::string& packagePath, const StartOptions& options = {});
  // "暂停" / "继续": returns true when the run is now paused.
  bool togglePause();
  // "停止": true when a run was stopped (false when none was under way, or
  // when it had already begun writing its package).
  bool stop();

  bool running() const;  // a run is under way (the list must not be edited)
  bool paused() const;
  // A run is under way whose rows are all taken (its last items may still
  // be fetched) and whose allowance was not found spent: a run begun beside
  // it now keeps the gateway busy.
  bool lastRowsTaken() const;
  // Items finished in the current (or last) run, and its total.
  int itemsDone() const;
  int total() const;
  // The last finished run's totals.
  std::optional<RunSummary> lastSummary() const;

  // Waits until no run is under way; false on time-out.
  bool waitIdle(std::chrono::milliseconds timeout);
  // Waits until every worker of every run, stopped ones too, has ended.
  bool waitWorkers(std::chrono::milliseconds timeout);

  struct Run;

 private:
  void reapLocked();
  int layoutLocked() const;
  std::shared_ptr<web::Allowance> allowanceLocked();
  RunJournal::Options journalOptions(const std::string& packagePath, const PackagePlace& place,
                                     const SettingsPage& page, int layout) const;

  ItemList& list_;
  RunLog& log_;
  const Settings& settings_;
  const Deployment deployment_;
  const web::CredentialList credentials_;

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  FinishedHandler finished_;
  ProgressHandler progress_;
  PackageWrittenHandler packageWritten_;
  PageFetch pageFetch_;
  PictureFetchFn pictureFetch_;
  int fetchTimeout_ = 90;
  int layout_ = 0;
  bool picturesTogether_ = true;
  std::shared_ptr<web::AllowanceBook> book_;
  std::chrono::milliseconds minute_{60000};
  AllowanceWaitHandler allowanceWait_;
  std::shared_ptr<web::Allowance> allowance_;
  std::shared_ptr<GatewaySlots> gatewaySlots_;
  std::shared_ptr<Run> current_;
  // Runs whose workers may still be alive, with their threads.
  std::vector<std::shared_ptr<Run>> runs_;
  std::optional<RunSummary> lastSummary_;
};

}  // namespace fenlio::engine
