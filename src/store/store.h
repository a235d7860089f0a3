#pragma once
// The record of what was copied: an SQLite database (fenlio.db in the data
// folder) holding every item that reached a written package, every item a
// collect saw, and the shops the seller watches. All SQL lives in store.cpp;
// callers speak in the types below.
//
// One Store may be used from several threads (calls are taken one at a
// time); the window and a command line run may share the file (WAL journal,
// a busy timeout). A file that is not a record of this program, is damaged,
// of a newer schema, locked, read-only or a folder is refused with an Error
// that names it, and is never changed, replaced or repaired.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fenlio::store {

struct Error {
  enum class Code {
    None,
    Folder,        // a folder stands where the file should be
    NoFolder,      // the file's folder does not exist
    NotADatabase,  // not an SQLite file, or another program's database
    Damaged,       // SQLite found the file malformed
    NewerSchema,   // written by a later version of this program
    Locked,        // another program held it past the busy timeout
    ReadOnly,      // no permission to write it or its folder
    DiskFull,
    Failed,  // anything else SQLite refused
  };
  Code code = Code::None;
  std::string message;  // names the file and says why
};

// One item of a written package.
struct CopiedItem {
  std::string id;
  std::string title;         // as written into the package
  std::string listedPrice;   // the list row's price
  std::string writtenPrice;  // the package's price (after the price setting)
  std::string address;       // the item page
  std::string shop;          // where it was collected from; empty when unknown
  std::string packagePath;
  std::int64_t copiedAt = 0;  // seconds since 1970 (UTC)
};

// One item a collect found.
struct SeenItem {
  std::string id;
  std::string title;
  std::string price;
};

// The latest copy of an item.
struct CopiedState {
  std::string listedPrice;  // the listing price it had when copied
  std::int64_t copiedAt = 0;
};

struct WatchedShop {
  std::string address;  // as recognised ("http://host/...")
  std::string mode;     // "店铺" or "列表"
  std::int64_t addedAt = 0;
  std::int64_t lastRun = 0;  // 0: never run
  int copied = 0;            // items copied from it, ever
};

// A package a watch run set out to write, until it is written and recorded.
struct WatchPackage {
  std::string path;
  std::string shop;
  std::int64_t startedAt = 0;
  bool recorded = false;  // its items are in the record; only its journal may be left
};

// An item of a watched shop that a run did not copy.
struct ItemTrouble {
  std::string id;
  std::string title;
  int failedRuns = 0;       // runs in a row that tried it and failed
  std::string bannedRules;  // the digest of the word rules that banned it; empty: not banned
};

// What one run did with an item it tried.
struct ItemOutcome {
  enum class Kind { Copied, Failed, Banned };
  std::string id;
  std::string title;
  Kind kind = Kind::Failed;
};

// One application key's use of the gateway's allowance.
struct KeyAllowance {
  std::int64_t calls = 0;     // on the day asked for
  std::int64_t banUntil = 0;  // seconds since 1970; 0: no ban in force
};

// A picture a run could not fetch, kept so that it can be fetched again
// alone into the file the package already names.
struct FailedPicture {
  std::string itemId;
  std::string title;
  std::string url;
  std::string file;  // absolute
  std::string cause;
};

// A written package and its failed pictures (repair_store.cpp).
struct RepairPackage {
  std::string path;  // absolute
  std::string pictureFolder;
  int layout = 5;
  std::string packageMd5;  // of the file as written (or as the last repair left it)
  std::int64_t writtenAt = 0;
  std::vector<FailedPicture> pictures;
};

struct OpenOptions {
  int busyTimeoutMs = 5000;
  // Create the file's folder when it is missing (the default data folder).
  bool createFolder = false;
  // Read every page before the run that depends on them (PRAGMA
  // quick_check): a damaged page is refused now, not after the run.
  bool checkPages = false;
  // A new record is made only up to this schema version, as the program of
  // that version made it (0: the current one); for bringing older records
  // forward in tests.
  int makeAtVersion = 0;
};

class Store {
 public:
  static constexpr int kSchemaVersion = 4;

  // Opens or creates the record at `path` and brings an older schema up to
  // date in one transaction. Nothing on failure, with `error` set.
  static std::unique_ptr<Store> open(const std::string& path, Error* error, const OpenOptions& options = {});
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::string& path() const { return path_; }

  // For a process that ends at once after it (std::_Exit) while its workers
  // may still call: closes the connection as the last one closes, so that
  // the -wal and -shm files go, and any later call waits for ever.
  void closeBeforeExit();

  // The items of one written package, in one transaction. An item without a
  // shop takes the shop a collect last saw it in, when one did. A package
  // recorded before at the same path is replaced: its earlier items no
  // longer count as copied unless this one holds them, and what repair kept
  // of it goes. A watch package at the path is marked recorded in the same
  // transaction.
  bool recordPackage(const std::string& packagePath, const std::vector<CopiedItem>& items, Error* error);
  // What a collect of `shop` found (empty shop: an item page), at `now`.
  bool recordSeen(const std::string& shop, const std::vector<SeenItem>& items, std::int64_t now, Error* error);
  // The latest copy of each of these ids that was ever copied.
  std::optional<std::map<std::string, CopiedState>> copiedStates(const std::vector<std::string>& ids, Error* error);
  // Every id a collect of `shop` ever saw.
  std::optional<std::vector<std::string>> seenIds(const std::string& shop, Error* error);

  // Every copied item, oldest first.
  std::optional<std::vector<CopiedItem>> history(Error* error);

  // The watch list. add: false with no error when the address is there already.
  std::optional<bool> addWatch(const std::string& address, const std::string& mode, std::int64_t now, Error* error);
  std::optional<bool> removeWatch(const std::string& address, Error* error);
  std::optional<std::vector<WatchedShop>> watches(Error* error);
  bool markWatchRun(const std::string& address, std::int64_t now, Error* error);

  // The packages a watch run began for `shop` and did not see through, oldest first.
  std::optional<std::vector<WatchPackage>> watchPackages(const std::string& shop, Error* error);
  // Noted before the package's run starts (nothing when it is noted already).
  bool beginWatchPackage(const std::string& shop, const std::string& path, std::int64_t now, Error* error);
  // Once nothing of it is left to do.
  bool endWatchPackage(const std::string& path, Error* error);

  // The items of `shop` that earlier runs failed to copy or found banned.
  std::optional<std::map<std::string, ItemTrouble>> itemTroubles(const std::string& shop, Error* error);
  // What a run did with the items it tried, in one transaction: a copied
  // item is forgotten, a failed one counts one more failed run, a banned one
  // keeps the digest of the rules that banned it.
  bool noteItemOutcomes(const std::string& shop, const std::vector<ItemOutcome>& outcomes,
                        const std::string& rulesDigest, Error* error);

  // The gateway's allowance, shared by every program on this record
  // (allowance_store.cpp). `day` is the platform's day number. By key: the
  // calls made on `day` and the bans in force at `now`.
  std::optional<std::map<std::string, KeyAllowance>> allowance(std::int64_t day, std::int64_t now, Error* error);
  bool addAllowanceCall(const std::string& appKey, std::int64_t day, Error* error);
  // A later end of a ban already there wins.
  bool banKey(const std::string& appKey, std::int64_t until, Error* error);

  // What repair needs of a package: kept replaces what was kept for its
  // path, in one transaction; nothing (and no error) for a path never kept.
  bool keepRepairs(const RepairPackage& package, Error* error);
  std::optional<std::optional<RepairPackage>> repairsOf(const std::string& packagePath, Error* error);

  struct Db;

 private:
  Store(std::string path, std::unique_ptr<Db> db);
  std::string path_;
  std::unique_ptr<Db> db_;
};

// Where the record lives: `given` (--store) when not empty, else
// $FENLIO_STORE when set, else fenlio.db in the data folder.
std::string storePath(const std::string& given);
// The record at storePath(given); the data folder is made when the default
// place is used, a folder the user named never is. `checkPages` for a run
// (see OpenOptions).
std::unique_ptr<Store> openChosen(const std::string& given, Error* error, bool checkPages = false);

}  // namespace fenlio::store
