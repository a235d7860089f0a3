// The statements of repair: a written package's failed pictures.
#include "store/sqlite_db.h"

namespace fenlio::store {

// Keeps, for each package path, the pictures that failed: one head row per package, and its
// pictures under (package path, seq). Writing replaces: keepRepairs runs forgetRepairs inside its
// own transaction and then inserts the head and the pictures, so a reader sees the old list or the
// new one, never a mix. repairsOf reads both tables back in seq order. forgetRepairs takes no lock
// and opens no transaction, since recordPackage calls it too; its callers hold the mutex and roll
// back when it fails.
const char kRepairMigration[] =
    "CREATE TABLE repair_packages("
    "  path TEXT PRIMARY KEY,"
    "  picture_folder TEXT NOT NULL,"
    "  layout INTEGER NOT NULL,"
    "  package_md5 TEXT NOT NULL,"
    "  written_at INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE repair_pictures("
    "  package_path TEXT NOT NULL,"
    "  seq INTEGER NOT NULL,"
    "  item_id TEXT NOT NULL,"
    "  title TEXT NOT NULL,"
    "  url TEXT NOT NULL,"
    "  file TEXT NOT NULL,"
    "  cause TEXT NOT NULL,"
    "  PRIMARY KEY(package_path, seq)) WITHOUT ROWID;";

bool forgetRepairs(Store::Db& db, const std::string& path, Error* error) {
  // No foreign key ties the two tables, so the pictures need a DELETE of their own. Deleting no
  // rows also ends in SQLITE_DONE, so a path with nothing kept succeeds.
  for (const char* sql :
       {"DELETE FROM repair_pictures WHERE package_path = ?", "DELETE FROM repair_packages WHERE path = ?"}) {
    Statement s(db, sql);
    if (!s.ok()) return db.failed(s.rc(), error);
    if (s.bind(1, path).step() != SQLITE_DONE) return db.failed(s.rc(), error);
  }
  return true;
}

bool Store::keepRepairs(const RepairPackage& package, Error* error) {
  std::lock_guard lock(db_->mutex);
  Db& db = *db_;
  if (!db.exec("BEGIN IMMEDIATE", error)) return false;
  if (!forgetRepairs(db, package.path, error)) {
    db.rollback();
    return false;
  }
  Statement keep(db,
                 "INSERT INTO repair_packages(path, picture_folder, layout, package_md5, written_at) "
                 "VALUES(?, ?, ?, ?, ?)");
  if (!keep.ok()) return db.abandon(keep.rc(), error);
  keep.bind(1, package.path).bind(2, package.pictureFolder).bind(3, std::int64_t{package.layout});
  keep.bind(4, package.packageMd5).bind(5, package.writtenAt);
  if (keep.step() != SQLITE_DONE) return db.abandon(keep.rc(), error);
  Statement add(db,
                "INSERT INTO repair_pictures(package_path, seq, item_id, title, url, file, cause) "
                "VALUES(?, ?, ?, ?, ?, ?, ?)");
  if (!add.ok()) return db.abandon(add.rc(), error);
  std::int64_t seq = 0;
  // Numbered from 1 in the caller's order, which is the order repairsOf gives back.
  for (const FailedPicture& p : package.pictures) {
    add.bind(1, package.path).bind(2, ++seq).bind(3, p.itemId).bind(4, p.title);
    add.bind(5, p.url).bind(6, p.file).bind(7, p.cause);
    if (add.step() != SQLITE_DONE) return db.abandon(add.rc(), error);
    add.reset();
  }
  return db.commit(error);
}

// An empty outer optional is a failure, with the error filled; an empty inner one means nothing is
// kept for this path.
std::optional<std::optional<RepairPackage>> Store::repairsOf(const std::string& packagePath, Error* error) {
  std::lock_guard lock(db_->mutex);
  Db& db = *db_;
  Statement head(db, "SELECT picture_folder, layout, package_md5, written_at FROM repair_packages WHERE path = ?");
  if (!head.ok()) {
    db.failed(head.rc(), error);
    return std::nullopt;
  }
  const int rc = head.bind(1, packagePath).step();
  if (rc == SQLITE_DONE) return std::optional<RepairPackage>{};
  if (rc != SQLITE_ROW) {
    db.failed(rc, error);
    return std::nullopt;
  }
  RepairPackage package;
  package.path = packagePath;
  package.pictureFolder = head.text(0);
  package.layout = static_cast<int>(head.integer(1));
  package.packageMd5 = head.text(2);
  package.writtenAt = head.integer(3);
  // head has given its row but is neither finished nor reset, so its read transaction stays open
  // and the pictures come from the same snapshot.
  Statement pictures(
      db, "SELECT item_id, title, url, file, cause FROM repair_pictures WHERE package_path = ? ORDER BY seq");
  if (!pictures.ok()) {
    db.failed(pictures.rc(), error);
    return std::nullopt;
  }
  pictures.bind(1, packagePath);
  for (;;) {
    const int step = pictures.step();
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) {
      db.failed(step, error);
      return std::nullopt;
    }
    package.pictures.push_back(
        {pictures.text(0), pictures.text(1), pictures.text(2), pictures.text(3), pictures.text(4)});
  }
  return std::optional<RepairPackage>{std::move(package)};
}

}  // namespace fenlio::store
