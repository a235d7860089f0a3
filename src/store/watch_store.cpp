// What the record keeps for the watch as a daily job: the packages a watch
// run began and has not seen through, and the items it could not copy.
#include <utility>

#include "store/sqlite_db.h"
#include "store/store.h"

namespace fenlio::store {

// Holds the SQL that adds the watch tables, and the calls that read and change them. A package is
// noted before its run, flagged by replaceEarlierPackages once its items are recorded, and deleted
// when nothing of it is left to do; an item that failed or was banned keeps a row until a run
// copies it. The Store methods take the mutex themselves, while replaceEarlierPackages neither
// locks nor begins a transaction and relies on its caller for both.
const char kWatchMigration[] =
    // Counting a shop's copied items must not read every copied row.
    "CREATE INDEX copied_by_shop ON copied(shop);"
    // A package recorded again replaces its earlier entries.
    "CREATE INDEX packages_by_path ON packages(path);"
    "CREATE INDEX copied_by_package ON copied(package_id);"
    "CREATE TABLE watch_packages("
    "  path TEXT PRIMARY KEY,"
    "  shop TEXT NOT NULL,"
    "  started_at INTEGER NOT NULL,"
    "  recorded INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX watch_packages_by_shop ON watch_packages(shop);"
    "CREATE TABLE watch_items("
    "  shop TEXT NOT NULL,"
    "  item_id TEXT NOT NULL,"
    "  title TEXT NOT NULL,"
    "  failed_runs INTEGER NOT NULL DEFAULT 0,"
    "  banned_rules TEXT,"
    "  PRIMARY KEY(shop, item_id)) WITHOUT ROWID;";

namespace {

// One statement over a path and a package id, inside the caller's transaction.
bool runOn(Store::Db& db, const char* sql, const std::string& path, std::int64_t keptId, Error* error) {
  Statement s(db, sql);
  if (!s.ok()) return db.failed(s.rc(), error);
  if (s.bind(1, path).bind(2, keptId).step() != SQLITE_DONE) return db.failed(s.rc(), error);
  return true;
}

}  // namespace

// The copied rows go first because they are found through the packages rows; the other order would
// leave them behind. With packages 3 and 7 at one path and keptId 7, package 3 and its items go. A
// keptId of 0 leaves the recorded flag as it was. The first failure ends the chain, and undoing
// earlier steps is left to the caller's transaction.
bool replaceEarlierPackages(Store::Db& db, const std::string& path, std::int64_t keptId, Error* error) {
  return runOn(db,
                 "DELETE FROM copied WHERE package_id IN (SELECT id FROM packages WHERE path = ?1 AND id <> ?2)",
                 path, keptId, error) &&
         runOn(db, "DELETE FROM packages WHERE path = ?1 AND id <> ?2", path, keptId, error) &&
         runOn(db, "UPDATE watch_packages SET recorded = 1 WHERE path = ?1 AND ?2 > 0", path, keptId, error);
}

std::optional<std::vector<WatchPackage>> Store::watchPackages(const std::string& shop, Error* error) {
  std::lock_guard lock(db_->mutex);
  Statement s(*db_,
              "SELECT path, shop, started_at, recorded FROM watch_packages WHERE shop = ? ORDER BY started_at, path");
  if (!s.ok()) {
    db_->failed(s.rc(), error);
    return std::nullopt;
  }
  s.bind(1, shop);
  std::vector<WatchPackage> found;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) found.push_back({s.text(0), s.text(1), s.integer(2), s.integer(3) != 0});
  // The loop also ends on an error, so a list cut short is dropped rather than returned as
  // complete.
  if (rc != SQLITE_DONE) {
    db_->failed(rc, error);
    return std::nullopt;
  }
  return found;
}

// A path already noted counts as success and keeps its first shop, start time and recorded flag,
// so beginning it again does not lose that its items are in the record.
bool Store::beginWatchPackage(const std::string& shop, const std::string& path, std::int64_t now, Error* error) {
  std::lock_guard lock(db_->mutex);
  Statement s(*db_, "INSERT INTO watch_packages(path, shop, started_at) VALUES(?, ?, ?) ON CONFLICT(path) DO NOTHING");
  if (!s.ok() || s.bind(1, path).bind(2, shop).bind(3, now).step() != SQLITE_DONE) return db_->failed(s.rc(), error);
  return true;
}

bool Store::endWatchPackage(const std::string& path, Error* error) {
  std::lock_guard lock(db_->mutex);
  Statement s(*db_, "DELETE FROM watch_packages WHERE path = ?");
  if (!s.ok() || s.bind(1, path).step() != SQLITE_DONE) return db_->failed(s.rc(), error);
  return true;
}

std::optional<std::map<std::string, ItemTrouble>> Store::itemTroubles(const std::string& shop, Error* error) {
  std::lock_guard lock(db_->mutex);
  Statement s(*db_,
              "SELECT item_id, title, failed_runs, coalesce(banned_rules, '') FROM watch_items WHERE shop = ?");
  if (!s.ok()) {
    db_->failed(s.rc(), error);
    return std::nullopt;
  }
  s.bind(1, shop);
  std::map<std::string, ItemTrouble> found;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    found[s.text(0)] = {s.text(0), s.text(1), static_cast<int>(s.integer(2)), s.text(3)};
  }
  if (rc != SQLITE_DONE) {
    db_->failed(rc, error);
    return std::nullopt;
  }
  return found;
}

bool Store::noteItemOutcomes(const std::string& shop, const std::vector<ItemOutcome>& outcomes,
                             const std::string& rulesDigest, Error* error) {
  std::lock_guard lock(db_->mutex);
  Db& db = *db_;
  // Takes the write lock at once, so another program's lock is met here, before any outcome is
  // applied.
  if (!db.exec("BEGIN IMMEDIATE", error)) return false;
  Statement copied(db, "DELETE FROM watch_items WHERE shop = ? AND item_id = ?");
  // Failures and a ban replace each other: two failures give failed_runs 2, a ban then sets it to
  // 0 and stores the digest, and a later failure gives 1 and clears the digest.
  Statement failed(db,
                   "INSERT INTO watch_items(shop, item_id, title, failed_runs) VALUES(?, ?, ?, 1) "
                   "ON CONFLICT(shop, item_id) DO UPDATE SET title = excluded.title, "
                   "failed_runs = failed_runs + 1, banned_rules = NULL");
  Statement banned(db,
                   "INSERT INTO watch_items(shop, item_id, title, banned_rules) VALUES(?, ?, ?, ?) "
                   "ON CONFLICT(shop, item_id) DO UPDATE SET title = excluded.title, failed_runs = 0, "
                   "banned_rules = excluded.banned_rules");
  for (Statement* s : {&copied, &failed, &banned}) {
    if (!s->ok()) return db.abandon(s->rc(), error);
  }
  // Outcomes apply in order, so an id listed twice as Failed counts two failed runs.
  for (const ItemOutcome& o : outcomes) {
    Statement& s = o.kind == ItemOutcome::Kind::Copied ? copied : o.kind == ItemOutcome::Kind::Failed ? failed : banned;
    s.bind(1, shop).bind(2, o.id);
    if (o.kind != ItemOutcome::Kind::Copied) s.bind(3, o.title);
    if (o.kind == ItemOutcome::Kind::Banned) s.bind(4, rulesDigest);
    if (s.step() != SQLITE_DONE) return db.abandon(s.rc(), error);
    s.reset();
  }
  return db.commit(error);
}

}  // namespace fenlio::store
