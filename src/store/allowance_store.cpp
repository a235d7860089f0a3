// The gateway's allowance in the record: calls per application key and day,
// and the bans the gateway announced, so that the window, a command line run
// and the watch timer keep to one allowance.
#include <algorithm>
#include <map>
#include <string>

#include "store/sqlite_db.h"
#include "store/store.h"

namespace fenlio::store {

const char kAllowanceMigration[] =
    // Per application key (never a secret): the calls on each of the
    // platform's days, and the bans in force.
    "CREATE TABLE allowance_calls("
    "  app_key TEXT NOT NULL,"
    "  day INTEGER NOT NULL,"
    "  calls INTEGER NOT NULL,"
    "  PRIMARY KEY(app_key, day)) WITHOUT ROWID;"
    "CREATE TABLE allowance_bans("
    "  app_key TEXT PRIMARY KEY,"
    "  ban_until INTEGER NOT NULL) WITHOUT ROWID;";

std::optional<std::map<std::string, KeyAllowance>> Store::allowance(std::int64_t day, std::int64_t now,
                                                                    Error* error) {
  std::lock_guard lock(db_->mutex);
  Db& db = *db_;
  if (!db.exec("BEGIN", error)) return std::nullopt;
  std::map<std::string, KeyAllowance> found;
  const auto abandon = [&](int rc) {
    db.abandon(rc, error);
    return std::nullopt;
  };
  {
    Statement calls(db, "SELECT app_key, calls FROM allowance_calls WHERE day = ?");
    if (!calls.ok()) return abandon(calls.rc());
    calls.bind(1, day);
    int rc;
    while ((rc = calls.step()) == SQLITE_ROW) found[calls.text(0)].calls = calls.integer(1);
    if (rc != SQLITE_DONE) return abandon(rc);
    Statement bans(db, "SELECT app_key, ban_until FROM allowance_bans WHERE ban_until > ?");
    if (!bans.ok()) return abandon(bans.rc());
    bans.bind(1, now);
    while ((rc = bans.step()) == SQLITE_ROW) found[bans.text(0)].banUntil = bans.integer(1);
    if (rc != SQLITE_DONE) return abandon(rc);
  }
  db.exec("COMMIT", nullptr);
  return found;
}

namespace {

// Every gateway call is counted: one held up by another program's long
// write would hold the run up too, so it waits briefly and the count is
// then this program's alone (its caller says so once).
constexpr int kCallCountBusyMs = 100;

bool countCall(Store::Db& db, const std::string& appKey, std::int64_t day, Error* error) {
  if (!db.exec("BEGIN IMMEDIATE", error)) return false;
  {
    Statement add(db,
                  "INSERT INTO allowance_calls(app_key, day, calls) VALUES(?, ?, 1) "
                  "ON CONFLICT(app_key, day) DO UPDATE SET calls = calls + 1");
    if (!add.ok() || add.bind(1, appKey).bind(2, day).step() != SQLITE_DONE) {
      return db.abandon(add.rc(), error);
    }
    // Earlier days are of no use to anyone.
    Statement old(db, "DELETE FROM allowance_calls WHERE app_key = ? AND day < ? - 1");
    if (!old.ok() || old.bind(1, appKey).bind(2, day).step() != SQLITE_DONE) {
      return db.abandon(old.rc(), error);
    }
  }
  return db.commit(error);
}

}  // namespace

bool Store::addAllowanceCall(const std::string& appKey, std::int64_t day, Error* error) {
  std::lock_guard lock(db_->mutex);
  sqlite3_busy_timeout(db_->handle, std::min(kCallCountBusyMs, db_->busyTimeoutMs));
  // A count is not worth a flush to disk before every call: other programs
  // see it at its commit all the same, and the record's next flushed commit
  // carries it to disk (a power cut loses at most the last few counts).
  std::int64_t flushing = -1;
  if (Statement now(*db_, "PRAGMA synchronous"); now.ok() && now.step() == SQLITE_ROW) flushing = now.integer(0);
  if (flushing > 1) db_->exec("PRAGMA synchronous=NORMAL", nullptr);
  const bool counted = countCall(*db_, appKey, day, error);
  if (flushing > 1) db_->exec(("PRAGMA synchronous=" + std::to_string(flushing)).c_str(), nullptr);
  sqlite3_busy_timeout(db_->handle, db_->busyTimeoutMs);
  return counted;
}

bool Store::banKey(const std::string& appKey, std::int64_t until, Error* error) {
  std::lock_guard lock(db_->mutex);
  Statement s(*db_,
              "INSERT INTO allowance_bans(app_key, ban_until) VALUES(?, ?) "
              "ON CONFLICT(app_key) DO UPDATE SET ban_until = max(ban_until, excluded.ban_until)");
  if (!s.ok() || s.bind(1, appKey).bind(2, until).step() != SQLITE_DONE) return db_->failed(s.rc(), error);
  return true;
}

}  // namespace fenlio::store
