#pragma once
// The watch run: for each shop the seller follows, collect what is new into
// a list of its own and copy it into a package of its own,
// DIR/<shop label>-<YYYYmmdd-HHMM>.csv. Items are recorded only once their
// package is written, so what failed or was cut off is tried again next time.
//
// No window code: the command line runs it on its main thread, the window on
// a helper thread (log lines arrive on whatever thread the work is on).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/deployment.h"
#include "base/runlog.h"
#include "base/settings.h"
#include "itemlist/itemlist.h"
#include "run/gateway_slots.h"
#include "run/package_lock.h"
#include "store/store.h"
#include "web/allowance.h"
#include "web/credentials.h"

namespace fenlio::watch {

struct WatchRunOptions {
  std::string outDir;
  bool includeChanged = false;  // copy price-changed items again
  bool retryFailed = false;     // try again the items given up after kMaxFailedRuns
  int fetchTimeout = 0;         // of each gateway call and picture; 0: the run's default
  // Asked at the checkpoints besides requestStop() (the command line's signals).
  std::function<bool()> stopWhen;
};

// Runs in a row that may fail an item before the watch stops trying it.
constexpr int kMaxFailedRuns = 3;
// Shops whose listings are read at once (each with its own crawl threads).
constexpr std::size_t kShopsReadAtOnce = 5;
// Packages of different shops going on together at most: the next begins
// once those going have taken their last rows, while their last items are
// still being fetched. All of a watch run's packages share the gateway's
// engine::kRunWorkers calls at once and the allowance; a shop's own
// packages go one after another.
constexpr std::size_t kPackagesAtOnce = 5;

struct ShopOutcome {
  std::string address;
  bool read = false;  // recognised and its listing read
  int fresh = 0, copiedBefore = 0, priceChanged = 0, delisted = 0;
  int givenUp = 0;      // new items left out: failed kMaxFailedRuns runs
  int bannedBefore = 0;  // new items left out: banned under the rules as they are
  int toCopy = 0;       // rows that went into its packages
  int copied = 0;       // of them, rows of the packages written now (a continued one's journal rows too)
  int banned = 0;       // of them, kept out for a banned word now
  int failed = 0;       // of them, not copied
  int settled = 0;      // rows of packages an earlier run wrote but did not record, recorded now
  int leftForAllowance = 0;  // of `toCopy`, not asked for once the allowance was spent: new again next run
  std::vector<std::string> packages;  // the packages written (or recorded) for it
  std::vector<std::string> reports;   // the report beside each of them; empty where none stands
  // Packages begun and not written (stopped, or the file not written): their
  // journals stay, and the next run goes on with them.
  std::vector<std::string> unwritten;
  // Packages written whose items the record did not take: the next run records them.
  std::vector<std::string> unrecorded;
  std::vector<std::string> gaveUpOn;  // "多次复制失败，不再尝试：TITLE（ID id）", once per item
  bool stopped = false;
  std::string problem;  // why the shop or a package failed (empty when fine)
  bool complete() const { return read && !stopped && problem.empty() && failed == 0; }
};

// "（不再尝试：N  屏蔽：M）" for the new items a run left out, naming how to try
// the given-up ones again; empty when none was left out.
std::string leftOutText(const ShopOutcome& outcome);

// "<host's first label>" for a shop, "<label>-<category key>" for a
// category; only letters, digits, "-" and "_".
std::string shopLabel(const std::string& mode, const std::string& shopKey);
// `outDir`/<label>-<YYYYmmdd-HHMM>.csv at local time `now`, for part N of a
// shop copied in parts <label>-<YYYYmmdd-HHMM>-N.csv. When that file, its
// journal or its picture folder is there already: "-2", "-3"... before ".csv"
// for a package in one piece, the next free number for a part (never two numbers).
std::string watchPackagePath(const std::string& outDir, const std::string& label, std::int64_t now, int part = 0);

// Why `address` cannot be watched in `mode` ("店铺" or "列表"): the words
// collecting it would log; nothing when it can.
std::optional<std::string> watchRefusal(const std::string& mode, const std::string& address,
                                        const Deployment& deployment);

class ShopWatch {
 public:
  // Everything must outlive the watch.
  ShopWatch(store::Store& store, RunLog& log, const Settings& settings, Deployment deployment,
            web::CredentialList credentials);
  // Waits for the workers of stopped packages (at most one fetch time limit).
  ~ShopWatch();

  // Every watched shop (kShopsReadAtOnce read at once, kPackagesAtOnce
  // packages going on together), holding the record's watch lock throughout:
  // while another watch run (of either program) holds it, nothing is done
  // and nothing comes back, with `error` (code Locked) and `held` saying
  // who. Nothing either (with `error`) when the watch list cannot be read.
  std::optional<std::vector<ShopOutcome>> run(const WatchRunOptions& options, store::Error* error,
                                              engine::PackageLockError* held = nullptr);
  // From any thread: the packages under way stop at the workers'
  // checkpoints (their journals stay for the next run), no further shop is read.
  void requestStop() { stop_ = true; }
  // Whether the workers of a stopped package are all gone.
  bool waitWorkers(std::chrono::milliseconds timeout);
  // After run(): when the gateway's allowance ended it, the time the first
  // credential is free again (seconds since 1970); no package was begun
  // after that. 0: it did not.
  std::int64_t allowanceFreeAt() const { return allowanceFreeAt_; }

  struct Part;

 private:
  // A shop read, and what its copy needs.
  struct ShopRead {
    ShopOutcome out;
    std::vector<ItemRow> rows;             // new items to copy
    std::vector<std::string> unfinished;  // packages of earlier runs to continue
    std::int64_t started = 0;
    std::map<std::string, store::ItemTrouble> troubles;
    // Its packages, planned when the first is begun: a path where an earlier
    // run's is continued, empty where a new one is named when it begins.
    std::vector<std::pair<std::string, std::vector<ItemRow>>> parts;
    bool planned = false;
    std::size_t nextPart = 0;
    // False when none of its new items was begun for the allowance: the
    // shop's run is not over.
    bool runOver = true;
  };
  // Any thread: settles what earlier runs left, then collects the new items.
  ShopRead readShop(const store::WatchedShop& shop, const WatchRunOptions& options);
  // The run's thread, once the shop is read: false when there is nothing to
  // copy (what another shop's package holds or is taking, `taking`, included).
  bool toCopy(const store::WatchedShop& shop, ShopRead& read, const std::set<std::string>& taking,
              const WatchRunOptions& options);
  // The run's thread (shop_parts.cpp): the shop's next package begun (null
  // when the shop goes no further: the allowance, a failure, nothing left).
  std::unique_ptr<Part> beginNext(const store::WatchedShop& shop, std::size_t index, ShopRead& read,
                                  const WatchRunOptions& options);
  // Once a begun package's run is over: it is recorded, its items' outcomes
  // noted. False when its shop goes no further.
  bool endPart(const store::WatchedShop& shop, Part& part, ShopRead& read, const WatchRunOptions& options);
  // Before the shop is read (shop_parts.cpp): what earlier runs left. A
  // package written but not recorded is recorded from its journal; what
  // was recorded loses its journal. The packages still to be written come back.
  std::vector<std::string> settleEarlier(const store::WatchedShop& shop, ShopOutcome& out);
  // The new rows in packages of at most engine::kMaxRunRows rows, the
  // unfinished ones first (each with its journal's rows), then new ones.
  void planParts(const store::WatchedShop& shop, ShopRead& read);
  // An unfinished package nothing is left to copy into: its journal, its
  // pictures and its lock file go.
  void discardUnfinished(const std::string& path);
  bool stopped(const WatchRunOptions& options) const { return stop_ || (options.stopWhen && options.stopWhen()); }

  store::Store& store_;
  RunLog& log_;
  const Settings& settings_;
  const Deployment deployment_;
  const web::CredentialList credentials_;
  std::atomic<bool> stop_{false};
  // Runs that were stopped, kept until their workers have left.
  std::vector<std::unique_ptr<Part>> parked_;
  // The word rules' digest.
  std::string rulesDigest_;
  // One allowance and one set of gateway slots for every package of the
  // run, so its pace, counts and calls at once hold across them; and when
  // the allowance ended the run.
  std::shared_ptr<web::Allowance> allowance_;
  std::shared_ptr<engine::GatewaySlots> slots_;
  std::int64_t allowanceFreeAt_ = 0;
  // The run's thread waits here for a shop read or a package's run ended.
  std::mutex changedMutex_;
  std::condition_variable changed_;
};

// "<record>.watch.lock": the watch lock beside the record.
std::string watchLockPathFor(const std::string& recordPath);

}  // namespace fenlio::watch
