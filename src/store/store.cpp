// The record in SQLite: opening rules, the schema and its migrations, and
// every statement the program runs on it.
#include "store/store.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>

#include "base/filesys.h"
#include "base/paths.h"
#include "base/text.h"
#include "platform/files.h"
#include "store/sqlite_db.h"

namespace fenlio::store {

namespace {

// "Fenl": tells our record from any other SQLite database.
constexpr int kApplicationId = 0x46656e6c;

// One step per schema version; step i brings version i-1 to version i.
// Never edit a step once released: add the next one.
const char* const kMigrations[] = {
    // 1: the first record.
    "CREATE TABLE packages("
    "  id INTEGER PRIMARY KEY,"
    "  path TEXT NOT NULL,"
    "  written_at INTEGER NOT NULL);"
    "CREATE TABLE copied("
    "  seq INTEGER PRIMARY KEY,"
    "  item_id TEXT NOT NULL,"
    "  title TEXT NOT NULL,"
    "  listed_price TEXT NOT NULL,"
    "  written_price TEXT NOT NULL,"
    "  address TEXT NOT NULL,"
    "  shop TEXT,"
    "  package_id INTEGER NOT NULL REFERENCES packages(id),"
    "  copied_at INTEGER NOT NULL);"
    "CREATE INDEX copied_by_item ON copied(item_id);"
    "CREATE TABLE seen("
    "  shop TEXT NOT NULL,"
    "  item_id TEXT NOT NULL,"
    "  title TEXT NOT NULL,"
    "  price TEXT NOT NULL,"
    "  first_seen INTEGER NOT NULL,"
    "  last_seen INTEGER NOT NULL,"
    "  PRIMARY KEY(shop, item_id)) WITHOUT ROWID;"
    "CREATE INDEX seen_by_item ON seen(item_id);"
    "CREATE TABLE watched("
    "  address TEXT PRIMARY KEY,"
    "  mode TEXT NOT NULL,"
    "  added_at INTEGER NOT NULL,"
    "  last_run INTEGER NOT NULL DEFAULT 0);",
    // 2: the watch as a daily job.
    kWatchMigration,
    // 3: what fetching a written package's failed pictures again needs.
    kRepairMigration,
    // 4: the gateway's allowance per application key.
    kAllowanceMigration,
};
// kMigrations[v] leads from version v to v+1, so the number of steps is the newest version. A step
// added without raising kSchemaVersion, or the reverse, stops the build here.
static_assert(std::size(kMigrations) == Store::kSchemaVersion);

}  // namespace

// open turns on extended result codes, which carry detail above the low byte; the mask leaves the
// primary code. SQLITE_BUSY_SNAPSHOT, 517 or 0x205, becomes 5, SQLITE_BUSY, and so Locked. Without
// the mask it would fall to Failed, and the wait for WAL in open would give up at once.
Error::Code codeOf(int rc) {
  switch (rc & 0xff) {
    case SQLITE_NOTADB:
      return Error::Code::NotADatabase;
    case SQLITE_CORRUPT:
      return Error::Code::Damaged;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Error::Code::Locked;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
      return Error::Code::ReadOnly;
    case SQLITE_FULL:
      return Error::Code::DiskFull;
    default:
      return Error::Code::Failed;
  }
}

// A run of line breaks becomes one space, and only when another character follows, so breaks at
// either end leave nothing: "\na\r\n\nb\n" gives "a b".
std::string oneLine(std::string_view words) {
  std::string line;
  bool broken = false;
  for (const char c : words) {
    if (c == '\r' || c == '\n') {
      broken = true;
      continue;
    }
    if (broken && !line.empty()) line += ' ';
    broken = false;
    line += c;
  }
  return line;
}

std::string wordsOf(Error::Code code, const std::string& words) {
  const std::string sqliteWords = oneLine(words);
  switch (code) {
    case Error::Code::NotADatabase:
      return "它不是本程序的复制记录（" + sqliteWords + "）";
    case Error::Code::Damaged:
      return "文件已损坏（" + sqliteWords + "）";
    case Error::Code::Locked:
      return "另一个程序正在使用它，等候后仍未放开（" + sqliteWords + "）";
    case Error::Code::ReadOnly:
      return "无法写入（" + sqliteWords + "）";
    case Error::Code::DiskFull:
      return "磁盘空间不足（" + sqliteWords + "）";
    default:
      return sqliteWords;
  }
}

// A null error is allowed, and the words are then dropped. Otherwise code and words are replaced
// together, so a later failure overwrites an earlier one.
void fail(Error* error, Error::Code code, const std::string& path, const std::string& why) {
  if (error != nullptr) *error = {code, "复制记录 " + path + "：" + why};
}

namespace {

// An empty file passes, since SQLite takes a file of zero length as a new database. Otherwise all
// 16 bytes must match, the last being the literal's own terminating NUL; a file of 1 to 15 bytes
// is refused.
bool startsWithSqliteHeader(const std::string& path) {
  std::ifstream in(platform::pathFromUtf8(path), std::ios::binary);
  char head[16] = {};
  in.read(head, sizeof head);
  return in.gcount() == 0 || (in.gcount() == 16 && std::memcmp(head, "SQLite format 3", 16) == 0);
}

// Gives the first column of the first row, for any query that yields one number. No row counts as
// 0; nullopt means only failure, with the error filled.
std::optional<std::int64_t> pragmaNumber(Store::Db& db, const char* sql, Error* error) {
  Statement s(db, sql);
  if (!s.ok()) {
    db.failed(s.rc(), error);
    return std::nullopt;
  }
  const int rc = s.step();
  if (rc == SQLITE_ROW) return s.integer(0);
  if (rc == SQLITE_DONE) return 0;
  db.failed(rc, error);
  return std::nullopt;
}

// Every page read once; "ok" or the first fault SQLite found.
bool checkedPages(Store::Db& db, Error* error) {
  // The argument 1 stops the check at its first fault. quick_check leaves out the comparison of
  // index content with the tables that integrity_check makes.
  Statement s(db, "PRAGMA quick_check(1)");
  if (!s.ok()) return db.failed(s.rc(), error);
  const int rc = s.step();
  if (rc != SQLITE_ROW) return db.failed(rc, error);
  const std::string verdict = s.text(0);
  if (verdict == "ok") return true;
  // One line: the first finding, without the check's "*** in database main ***".
  std::string finding;
  // For "*** in database main ***\nPage 3: never used" the first line ends at 24 and is skipped,
  // and the line from 25 on becomes the finding. On the last line find gives npos, min turns it
  // into the size, and at moves past the end. Should nothing but such headings be there, the whole
  // verdict is used.
  for (std::size_t at = 0; at < verdict.size() && finding.empty();) {
    const std::size_t end = std::min(verdict.find('\n', at), verdict.size());
    const std::string line = text::trimBlanks(std::string_view(verdict).substr(at, end - at));
    if (line.rfind("***", 0) != 0) finding = line;
    at = end + 1;
  }
  fail(error, Error::Code::Damaged, db.path, wordsOf(Error::Code::Damaged, finding.empty() ? verdict : finding));
  return false;
}

}  // namespace

Store::Store(std::string path, std::unique_ptr<Db> db) : path_(std::move(path)), db_(std::move(db)) {}
// Defaulted here because Db is complete here; unique_ptr needs the whole type to delete it.
Store::~Store() = default;

// Taking the mutex waits for a call in progress to end. Another thread's later call then blocks
// instead of reaching the closed handle, and the null handle makes a second close in ~Db harmless.
void Store::closeBeforeExit() {
  db_->mutex.lock();  // never let go: the process ends with it held
  sqlite3_close_v2(db_->handle);
  db_->handle = nullptr;
}

// Runs from checks that leave the file alone to steps that write it: file status and header, then
// identity and version, then the page check if asked for, and only then WAL mode and the
// migrations. A refusal on the way must come before the first write. Each return of nullptr after
// the connection is opened closes it through ~Db.
std::unique_ptr<Store> Store::open(const std::string& path, Error* error, const OpenOptions& options) {
  const platform::FileStatus st = platform::fileStatus(path);
  if (st.kind != platform::FileKind::Missing) {
    if (st.kind == platform::FileKind::Folder) {
      fail(error, Error::Code::Folder, path, "这是一个文件夹");
      return nullptr;
    }
    if (st.kind != platform::FileKind::Regular) {
      fail(error, Error::Code::NotADatabase, path, "这不是普通文件");
      return nullptr;
    }
    // Checked before SQLite sees the file, so nothing is ever written to it.
    if (!startsWithSqliteHeader(path)) {
      fail(error, Error::Code::NotADatabase, path, "它不是本程序的复制记录（不是 SQLite 数据库）");
      return nullptr;
    }
    // Before SQLite reads it: reading a record makes its -wal and -shm
    // files, which a connection that may not write leaves behind.
    if (!platform::fileWritable(path)) {
      fail(error, Error::Code::ReadOnly, path, "无法写入（文件是只读的或被设为不可更改）");
      return nullptr;
    }
  } else if (st.error == ENOENT) {
    const std::string folder = paths::parentOf(path);
    if (platform::fileStatus(folder).kind == platform::FileKind::Missing) {
      std::error_code ec;
      if (!options.createFolder) {
        fail(error, Error::Code::NoFolder, path, "所在的文件夹 " + folder + " 不存在");
        return nullptr;
      }
      // create_directories also returns false when the folder is already there, for instance made
      // by another program since the check above; only a set ec is a failure.
      if (!std::filesystem::create_directories(platform::pathFromUtf8(folder), ec) && ec) {
        fail(error, Error::Code::ReadOnly, path, "所在的文件夹无法创建：" + files::errorCodeDetail(ec));
        return nullptr;
      }
    }
  } else {
    fail(error, Error::Code::ReadOnly, path, files::errnoDetail(st.error));
    return nullptr;
  }

  auto db = std::make_unique<Db>();
  db->path = path;
  const int rc = sqlite3_open_v2(path.c_str(), &db->handle,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  // SQLite usually hands back a handle even when opening fails; failed takes its words from it,
  // and ~Db closes it.
  if (rc != SQLITE_OK) {
    db->failed(rc, error);
    return nullptr;
  }
  sqlite3_extended_result_codes(db->handle, 1);
  db->busyTimeoutMs = options.busyTimeoutMs;
  // Set before the first statement, so that the reads below wait for a lock as well.
  sqlite3_busy_timeout(db->handle, options.busyTimeoutMs);

  // The header alone does not prove the rest: reading the schema does. Read
  // as one snapshot: another program making the record this moment stamps it
  // and makes its tables in one transaction, seen whole or not at all.
  if (!db->exec("BEGIN", error)) return nullptr;
  // Each read runs only if the one before it succeeded, so an empty tables stands for a failure of
  // any of the three, and error holds the first one's words.
  const auto appId = pragmaNumber(*db, "PRAGMA application_id", error);
  const auto version = appId ? pragmaNumber(*db, "PRAGMA user_version", error) : std::nullopt;
  const auto tables = version ? pragmaNumber(*db, "SELECT count(*) FROM sqlite_master", error) : std::nullopt;
  if (!tables || !db->exec("COMMIT", error)) {
    db->rollback();
    return nullptr;
  }
  // An application id of 0 is SQLite's default, so it is accepted only while the file has no
  // tables, as a fresh record. Id 0 with three tables is refused, and so is any other foreign id,
  // even without tables.
  if (*appId != kApplicationId && (*appId != 0 || *tables != 0)) {
    fail(error, Error::Code::NotADatabase, path, "这是另一个程序的数据库");
    return nullptr;
  }
  // Comes before the journal mode and the migrations, so a newer record is refused without being
  // changed.
  if (*version > kSchemaVersion) {
    fail(error, Error::Code::NewerSchema, path,
         "它是本程序的新版本写的（格式 " + std::to_string(*version) + "，这个版本只认识到 " +
             std::to_string(kSchemaVersion) + "），请使用新版本");
    return nullptr;
  }
  // SQLite falls back to reading a file it may not write (an immutable one
  // too, even for root): a run would then fail only at its end.
  if (sqlite3_db_readonly(db->handle, "main") == 1) {
    fail(error, Error::Code::ReadOnly, path, "无法写入（文件是只读的或被设为不可更改）");
    return nullptr;
  }
  // Before the migrations, so that a file found damaged is not built upon.
  if (options.checkPages && !checkedPages(*db, error)) return nullptr;
  // WAL lets the window and a command line run share the file.
  // A fresh file changes its journal only while no other program reads it,
  // and SQLite does not wait for that itself: two programs making the record
  // at once wait here, within the busy timeout, as for any other write.
  const auto walBy = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.busyTimeoutMs);
  // Only Locked is tried again. Without an error to look into, the code cannot be told, so the
  // first failure ends the wait; with a busy timeout of 0 the deadline has already come, and the
  // first Locked ends it too.
  while (!db->exec("PRAGMA journal_mode=WAL", error)) {
    if (error == nullptr || error->code != Error::Code::Locked || std::chrono::steady_clock::now() >= walBy) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!db->exec("PRAGMA foreign_keys=ON", error)) return nullptr;
  // Also proves the file can be written now, rather than at the first package.
  if (!db->exec("BEGIN IMMEDIATE", error)) return nullptr;
  // Read again under the write lock: another program may have migrated the record since the
  // snapshot above, and running its steps a second time would fail on tables that exist.
  const auto current = pragmaNumber(*db, "PRAGMA user_version", error);
  if (!current) {
    db->rollback();
    return nullptr;
  }
  // makeAtVersion counts only for a fresh record. With 2, a new file gets the first two steps and
  // the stamp 2; a file already at version 1 ignores it and goes on to 4.
  const std::int64_t target = options.makeAtVersion > 0 && *current == 0
                                  ? std::min<std::int64_t>(options.makeAtVersion, kSchemaVersion)
                                  : kSchemaVersion;
  // The version is also the index of the next step: a record at version 2 runs kMigrations[2] and
  // kMigrations[3].
  for (std::int64_t v = *current; v < target; ++v) {
    if (!db->exec(kMigrations[v], error)) {
      db->rollback();
      return nullptr;
    }
  }
  const std::string stamp =
      "PRAGMA application_id=" + std::to_string(kApplicationId) + ";PRAGMA user_version=" + std::to_string(target);
  // Both numbers live in the database header and are written in the same transaction as the
  // tables, so a stop midway leaves the old version with the old tables. A record already at the
  // target skips the stamp and commits nothing.
  if ((*current < target && !db->exec(stamp.c_str(), error)) || !db->exec("COMMIT", error)) {
    db->rollback();
    return nullptr;
  }
  return std::unique_ptr<Store>(new Store(path, std::move(db)));
}

bool Store::recordPackage(const std::string& packagePath, const std::vector<CopiedItem>& items, Error* error) {
  std::lock_guard lock(db_->mutex);
  Db& db = *db_;
  if (!db.exec("BEGIN IMMEDIATE", error)) return false;
  std::int64_t writtenAt = 0;
  // The package's time is that of its newest item: copies at 100, 250 and 180 give 250. Without
  // items it stays 0.
  for (const CopiedItem& item : items) writtenAt = std::max(writtenAt, item.copiedAt);
  Statement package(db, "INSERT INTO packages(path, written_at) VALUES(?, ?)");
  if (!package.ok()) return db.abandon(package.rc(), error);
  if (package.bind(1, packagePath).bind(2, writtenAt).step() != SQLITE_DONE) return db.abandon(package.rc(), error);
  // Must be read before another INSERT on this connection changes it; the mutex keeps other calls
  // out.
  const std::int64_t packageId = sqlite3_last_insert_rowid(db.handle);
  // Recording a path drops what repair kept for it, so keepRepairs for the same package has to
  // come after this call, or its list is lost. The helper has already filled the error, so only a
  // rollback is left to do.
  if (!replaceEarlierPackages(db, packagePath, packageId, error) || !forgetRepairs(db, packagePath, error)) {
    db.rollback();
    return false;
  }
  // An item without a shop is bound as NULL, and coalesce then takes the shop where the item was
  // last seen, passing over empty names. If it was seen nowhere, the shop stays NULL.
  Statement add(db,
                "INSERT INTO copied(item_id, title, listed_price, written_price, address, shop, package_id, copied_at) "
                "VALUES(?1, ?2, ?3, ?4, ?5, coalesce(?6, (SELECT shop FROM seen WHERE item_id = ?1 AND shop <> '' "
                "ORDER BY last_seen DESC LIMIT 1)), ?7, ?8)");
  if (!add.ok()) return db.abandon(add.rc(), error);
  for (const CopiedItem& item : items) {
    add.bind(1, item.id).bind(2, item.title).bind(3, item.listedPrice).bind(4, item.writtenPrice);
    add.bind(5, item.address).bindNullIfEmpty(6, item.shop).bind(7, packageId).bind(8, item.copiedAt);
    if (add.step() != SQLITE_DONE) return db.abandon(add.rc(), error);
    // A statement that has been stepped takes no new bindings until it is reset.
    add.reset();
  }
  return db.commit(error);
}

bool Store::recordSeen(const std::string& shop, const std::vector<SeenItem>& items, std::int64_t now, Error* error) {
  std::lock_guard lock(db_->mutex);
  Db& db = *db_;
  if (!db.exec("BEGIN IMMEDIATE", error)) return false;
  // The four plain marks are parameters 1 to 4, and ?5 fills both times. On a conflict first_seen
  // is left out of the update: an item seen at 100 and again at 200 keeps 100 as first and gets
  // 200 as last.
  Statement s(db,
              "INSERT INTO seen(shop, item_id, title, price, first_seen, last_seen) VALUES(?, ?, ?, ?, ?5, ?5) "
              "ON CONFLICT(shop, item_id) DO UPDATE SET title = excluded.title, price = excluded.price, "
              "last_seen = excluded.last_seen");
  if (!s.ok()) return db.abandon(s.rc(), error);
  for (const SeenItem& item : items) {
    s.bind(1, shop).bind(2, item.id).bind(3, item.title).bind(4, item.price).bind(5, now);
    if (s.step() != SQLITE_DONE) return db.abandon(s.rc(), error);
    s.reset();
  }
  return db.commit(error);
}

// An id that was never copied is simply absent from the map, and an empty list gives an empty map.
// nullopt means that a read failed; no partial answer is returned.
std::optional<std::map<std::string, CopiedState>> Store::copiedStates(const std::vector<std::string>& ids,
                                                                      Error* error) {
  std::lock_guard lock(db_->mutex);
  Db& db = *db_;
  // One read transaction, so the answers belong to one moment (a single
  // statement is one by itself).
  const bool many = ids.size() > 1;
  if (many && !db.exec("BEGIN", error)) return std::nullopt;
  // The newest copy wins; of two copies with the same time, the one with the higher seq, recorded
  // later.
  Statement s(db, "SELECT listed_price, copied_at FROM copied WHERE item_id = ? ORDER BY copied_at DESC, seq DESC LIMIT 1");
  std::map<std::string, CopiedState> found;
  if (!s.ok()) {
    db.failed(s.rc(), error);
    if (many) db.rollback();
    return std::nullopt;
  }
  for (const std::string& id : ids) {
    const int rc = s.bind(1, id).step();
    if (rc == SQLITE_ROW) {
      found[id] = {s.text(0), s.integer(1)};
    } else if (rc != SQLITE_DONE) {
      db.failed(rc, error);
      if (many) db.rollback();
      return std::nullopt;
    }
    s.reset();
  }
  // Nothing was written and the answers are already in memory, so this only ends the read
  // transaction, and its result is not passed on.
  if (many) db.exec("COMMIT", nullptr);
  return found;
}

std::optional<std::vector<std::string>> Store::seenIds(const std::string& shop, Error* error) {
  std::lock_guard lock(db_->mutex);
  Statement s(*db_, "SELECT item_id FROM seen WHERE shop = ? ORDER BY item_id");
  if (!s.ok()) {
    db_->failed(s.rc(), error);
    return std::nullopt;
  }
  s.bind(1, shop);
  std::vector<std::string> ids;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) ids.push_back(s.text(0));
  // The loop ends on an error as well as at the last row; without this check a list cut short
  // would pass for the whole one.
  if (rc != SQLITE_DONE) {
    db_->failed(rc, error);
    return std::nullopt;
  }
  return ids;
}

std::optional<std::vector<CopiedItem>> Store::history(Error* error) {
  std::lock_guard lock(db_->mutex);
  // Oldest record first, by seq. A shop stored as NULL comes back as an empty string.
  Statement s(*db_,
              "SELECT c.item_id, c.title, c.listed_price, c.written_price, c.address, coalesce(c.shop, ''), p.path, "
              "c.copied_at FROM copied c JOIN packages p ON p.id = c.package_id ORDER BY c.seq");
  if (!s.ok()) {
    db_->failed(s.rc(), error);
    return std::nullopt;
  }
  std::vector<CopiedItem> items;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    // Filled by position, so the order of the columns in the SELECT and of the fields in
    // CopiedItem have to change together.
    items.push_back({s.text(0), s.text(1), s.text(2), s.text(3), s.text(4), s.text(5), s.text(6), s.integer(7)});
  }
  if (rc != SQLITE_DONE) {
    db_->failed(rc, error);
    return std::nullopt;
  }
  return items;
}

// True when the address was added, false when it was already watched; its mode and added_at then
// stay as they were, even if another mode is given.
std::optional<bool> Store::addWatch(const std::string& address, const std::string& mode, std::int64_t now,
                                    Error* error) {
  std::lock_guard lock(db_->mutex);
  Statement s(*db_, "INSERT INTO watched(address, mode, added_at) VALUES(?, ?, ?) ON CONFLICT(address) DO NOTHING");
  // rc holds the code of the prepare or, once stepped, of the step, so one branch reports both.
  // The short circuit keeps an unprepared statement from being bound.
  if (!s.ok() || s.bind(1, address).bind(2, mode).bind(3, now).step() != SQLITE_DONE) {
    db_->failed(s.rc(), error);
    return std::nullopt;
  }
  // The count belongs to the connection's latest change, so it is read while the mutex is still
  // held. DO NOTHING on a known address leaves it at 0.
  return sqlite3_changes(db_->handle) > 0;
}

// False when the address was not watched, which is no failure. Only the watched row goes; the
// copied and seen rows of the shop stay.
std::optional<bool> Store::removeWatch(const std::string& address, Error* error) {
  std::lock_guard lock(db_->mutex);
  Statement s(*db_, "DELETE FROM watched WHERE address = ?");
  if (!s.ok() || s.bind(1, address).step() != SQLITE_DONE) {
    db_->failed(s.rc(), error);
    return std::nullopt;
  }
  return sqlite3_changes(db_->handle) > 0;
}

std::optional<std::vector<WatchedShop>> Store::watches(Error* error) {
  std::lock_guard lock(db_->mutex);
  // The count is of rows in copied whose shop equals the watched address exactly, so two rows for
  // one item count as two. Shops added at the same moment are ordered by address.
  Statement s(*db_,
              "SELECT w.address, w.mode, w.added_at, w.last_run, "
              "(SELECT count(*) FROM copied c WHERE c.shop = w.address) FROM watched w ORDER BY w.added_at, w.address");
  if (!s.ok()) {
    db_->failed(s.rc(), error);
    return std::nullopt;
  }
  std::vector<WatchedShop> shops;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    shops.push_back({s.text(0), s.text(1), s.integer(2), s.integer(3), static_cast<int>(s.integer(4))});
  }
  if (rc != SQLITE_DONE) {
    db_->failed(rc, error);
    return std::nullopt;
  }
  return shops;
}

// An address that is not watched updates no row and still returns true.
bool Store::markWatchRun(const std::string& address, std::int64_t now, Error* error) {
  std::lock_guard lock(db_->mutex);
  Statement s(*db_, "UPDATE watched SET last_run = ? WHERE address = ?");
  if (!s.ok() || s.bind(1, now).bind(2, address).step() != SQLITE_DONE) return db_->failed(s.rc(), error);
  return true;
}

// The given path wins, then FENLIO_STORE, then the data folder. A variable set to nothing counts
// as not set.
std::string storePath(const std::string& given) {
  if (!given.empty()) return given;
  if (const char* env = std::getenv("FENLIO_STORE"); env != nullptr && *env != '\0') return env;
  return paths::join(paths::dataDir(), "fenlio.db");
}

std::unique_ptr<Store> openChosen(const std::string& given, Error* error, bool checkPages) {
  const char* env = std::getenv("FENLIO_STORE");
  OpenOptions options;
  // Only the default place may have its folder made; a missing folder in a path given by argument
  // or variable is reported as NoFolder. The condition mirrors the choice in storePath, and the
  // two must change together.
  options.createFolder = given.empty() && (env == nullptr || *env == '\0');
  options.checkPages = checkPages;
  return Store::open(storePath(given), error, options);
}

}  // namespace fenlio::store
