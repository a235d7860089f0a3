#pragma once
// The watch run: for each shop the seller follows, collect what is new into
// a list of its own and copy it into a package of its own,
// DIR/<shop label>-<YYYYmmdd-HHMM>.csv. Items are recorded only once their
// package is written, so what failed or was cut off is tried again next time.
//
// No window code: the command line runs it on its main thread, the window on
// a helper thread (log lines arrive on whatever thread the work is on).
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/deployment.h"
#include "base/runlog.h"
#include "base/settings.h"
#include "store/store.h"
#include "web/credentials.h"

namespace fenlio::watch {

struct WatchRunOptions {
  std::string outDir;
  bool includeChanged = false;  // copy price-changed items again
  int fetchTimeout = 0;         // of each gateway call and picture; 0: the run's default
};

struct ShopOutcome {
  std::string address;
  bool read = false;  // recognised and its listing read
  int fresh = 0, copiedBefore = 0, priceChanged = 0, delisted = 0;
  int toCopy = 0;  // rows that went into its list
  int copied = 0;  // of them, rows of the written package
  std::string packagePath;  // empty when none was written
  std::string reportPath;   // the report beside it; empty when none was written
  std::string problem;      // why the shop or its package failed (empty when fine)
  bool complete() const { return read && problem.empty() && copied == toCopy; }
};

// "<host's first label>" for a shop, "<label>-<category key>" for a
// category; only letters, digits, "-" and "_".
std::string shopLabel(const std::string& mode, const std::string& shopKey);
// `outDir`/<label>-<YYYYmmdd-HHMM>.csv at local time `now`, with "-2", "-3"...
// before ".csv" when that file or its picture folder is there already.
std::string watchPackagePath(const std::string& outDir, const std::string& label, std::int64_t now);

// Why `address` cannot be watched in `mode` ("店铺" or "列表"): the words
// collecting it would log; nothing when it can.
std::optional<std::string> watchRefusal(const std::string& mode, const std::string& address,
                                        const Deployment& deployment);

class ShopWatch {
 public:
  // Everything must outlive the watch.
  ShopWatch(store::Store& store, RunLog& log, const Settings& settings, Deployment deployment,
            web::CredentialList credentials);

  // Every watched shop in turn. Nothing (with `error`) when the watch list
  // cannot be read.
  std::optional<std::vector<ShopOutcome>> run(const WatchRunOptions& options, store::Error* error);
  // From any thread: the shop under way ends without a package, no further
  // shop is read.
  void requestStop() { stop_ = true; }

 private:
  ShopOutcome runShop(const store::WatchedShop& shop, const WatchRunOptions& options);

  store::Store& store_;
  RunLog& log_;
  const Settings& settings_;
  const Deployment deployment_;
  const web::CredentialList credentials_;
  std::atomic<bool> stop_{false};
};

}  // namespace fenlio::watch
