#pragma once
// The record's connection and prepared statements, shared by the files of
// the store that hold its statements. Nothing outside src/store includes it.
#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "store/store.h"

namespace fenlio::store {

// The connection and its statements. Every call holds `mutex`.
struct Store::Db {
  sqlite3* handle = nullptr;
  std::string path;
  std::mutex mutex;

  ~Db() { sqlite3_close_v2(handle); }

  // Sets `error` from SQLite's code and words; always false.
  bool failed(int rc, Error* error) const;

  bool exec(const char* sql, Error* error) {
    const int rc = sqlite3_exec(handle, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK || failed(rc, error);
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

}  // namespace fenlio::store
