#pragma once
// The record's connection and prepared statements, shared by the files of
// the store room (never included from outside it).
#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "store/store.h"

namespace fenlio::store {

Error::Code codeOf(int rc);
std::string wordsOf(Error::Code code, const std::string& sqliteWords);
// SQLite's text as one line: its line breaks (a page check's findings come
// one a line) joined with a space, for a log line or a shop's line to carry.
std::string oneLine(std::string_view words);
void fail(Error* error, Error::Code code, const std::string& path, const std::string& why);

// The connection and its statements. Every call holds `mutex`.
struct Store::Db {
  sqlite3* handle = nullptr;
  std::string path;
  int busyTimeoutMs = 0;  // how long a statement waits for another program's write
  std::mutex mutex;

  ~Db() { sqlite3_close_v2(handle); }

  bool failed(int rc, Error* error) const {
    const Error::Code code = codeOf(rc);
    const char* words = handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    fail(error, code, path, wordsOf(code, words));
    return false;
  }

  bool exec(const char* sql, Error* error) {
    const int rc = sqlite3_exec(handle, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK || failed(rc, error);
  }

  // Commits the transaction, or rolls it back when that fails.
  bool commit(Error* error) {
    if (exec("COMMIT", error)) return true;
    rollback();
    return false;
  }

  // A statement of the transaction failed: says why (before the rollback,
  // which would change SQLite's own words), rolls back, and returns false.
  bool abandon(int rc, Error* error) {
    failed(rc, error);
    rollback();
    return false;
  }

  // A rollback that cannot fail the caller a second time.
  void rollback() { sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr); }
};

// A prepared statement, finalised on leaving scope.
class Statement {
 public:
  Statement(Store::Db& db, const char* sql) { rc_ = sqlite3_prepare_v2(db.handle, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return rc_ == SQLITE_OK; }
  int rc() const { return rc_; }
  Statement& bind(int i, const std::string& value) {
    sqlite3_bind_text(stmt_, i, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bindBlob(int i, std::string_view value) {
    sqlite3_bind_blob64(stmt_, i, value.empty() ? "" : value.data(), value.size(), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(int i, std::int64_t value) {
    sqlite3_bind_int64(stmt_, i, value);
    return *this;
  }
  Statement& bindNullIfEmpty(int i, const std::string& value) {
    if (value.empty()) {
      sqlite3_bind_null(stmt_, i);
      return *this;
    }
    return bind(i, value);
  }
  // SQLITE_ROW, SQLITE_DONE or an error code (kept in rc()).
  int step() {
    rc_ = sqlite3_step(stmt_);
    return rc_;
  }
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::string text(int column) const {
    const auto* p = sqlite3_column_text(stmt_, column);
    return p != nullptr ? std::string(reinterpret_cast<const char*>(p),
                                      static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                        : std::string();
  }
  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};

// The schema step of the watch's tables and indexes (watch_store.cpp).
extern const char kWatchMigration[];
// The schema step of the gateway's allowance (allowance_store.cpp).
extern const char kAllowanceMigration[];
// Inside recordPackage's transaction: the entries of packages recorded
// before at `path` (all but `keptId`) go, and a watch package there is
// marked recorded.
bool replaceEarlierPackages(Store::Db& db, const std::string& path, std::int64_t keptId, Error* error);

// The schema step of repair's tables (repair_store.cpp).
extern const char kRepairMigration[];
// Inside the caller's transaction: what repair kept of the package at `path` goes.
bool forgetRepairs(Store::Db& db, const std::string& path, Error* error);

}  // namespace fenlio::store
