// The statements of repair: a written package's failed pictures.
#include "store/store_db.h"

namespace fenlio::store {

bool Store::keepRepairs(const RepairPackage& package, Error* error) {
  std::lock_guard lock(db_->mutex);
  Db& db = *db_;
  if (!db.exec("BEGIN IMMEDIATE", error)) return false;
  auto abandon = [&](int rc) {
    db.failed(rc, error);
    db.rollback();
    return false;
  };
  {
    Statement drop(db, "DELETE FROM repair_pictures WHERE package_path = ?");
    if (!drop.ok()) return abandon(drop.rc());
    if (drop.bind(1, package.path).step() != SQLITE_DONE) return abandon(drop.rc());
  }
  Statement keep(db,
                 "INSERT OR REPLACE INTO repair_packages(path, picture_folder, layout, package_md5, written_at) "
                 "VALUES(?, ?, ?, ?, ?)");
  if (!keep.ok()) return abandon(keep.rc());
  keep.bind(1, package.path).bind(2, package.pictureFolder).bind(3, std::int64_t{package.layout});
  keep.bind(4, package.packageMd5).bind(5, package.writtenAt);
  if (keep.step() != SQLITE_DONE) return abandon(keep.rc());
  Statement add(db,
                "INSERT INTO repair_pictures(package_path, seq, item_id, title, url, file, cause) "
                "VALUES(?, ?, ?, ?, ?, ?, ?)");
  if (!add.ok()) return abandon(add.rc());
  std::int64_t seq = 0;
  for (const FailedPicture& p : package.pictures) {
    add.bind(1, package.path).bind(2, ++seq).bind(3, p.itemId).bind(4, p.title);
    add.bind(5, p.url).bind(6, p.file).bind(7, p.cause);
    if (add.step() != SQLITE_DONE) return abandon(add.rc());
    add.reset();
  }
  return db.commit(error);
}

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
