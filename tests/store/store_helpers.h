#pragma once
// What the record's tests do to a record file from outside.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>

#include "store/store.h"

namespace fenlio::store {

// Runs SQL on a file with a connection of its own, as another program would.
inline void sql(const std::string& path, const std::string& statements) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &message);
  const std::string words = message != nullptr ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << words;
}

// The first answer of a pragma, read with a connection of its own.
inline std::string pragma(const std::string& path, const char* statement) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, statement, -1, &s, nullptr);
  std::string result = sqlite3_step(s) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(s, 0)) : "?";
  sqlite3_finalize(s);
  sqlite3_close(db);
  return result;
}

inline std::string integrity(const std::string& path) { return pragma(path, "PRAGMA integrity_check"); }

inline CopiedItem item(const std::string& id, const std::string& price, std::int64_t at) {
  return {id, "标题" + id, price, price, "http://item/item.htm?id=" + id, "", "/p/a.csv", at};
}

}  // namespace fenlio::store
