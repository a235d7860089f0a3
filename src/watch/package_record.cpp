// Recording a written package.
#include "watch/package_record.h"

#include "base/filesys.h"
#include "base/md5.h"
#include "base/paths.h"
#include "repair/package_file.h"
#include "run/package_place.h"

namespace fenlio::watch {

std::string flushPackage(const std::string& path) {
  std::string why;
  const auto place = engine::packagePlace(path);
  if (!files::flushFile(path, &why)) return "数据包无法写入磁盘：" + path + "（" + why + "）";
  for (const std::string& folder : {paths::parentOf(path), place ? place->pictureFolder : std::string()}) {
    if (folder.empty() || !files::isDirectory(folder)) continue;
    if (!files::flushFolder(folder, &why)) return "文件夹无法写入磁盘：" + folder + "（" + why + "）";
  }
  return {};
}

std::vector<store::CopiedItem> copiedItems(const std::string& path, const std::vector<engine::PackagedRow>& rows,
                                           std::int64_t now, const std::string& shop) {
  std::vector<store::CopiedItem> items;
  items.reserve(rows.size());
  for (const engine::PackagedRow& r : rows) {
    items.push_back({r.from.id, r.written.title, r.from.price, r.written.price, r.from.address, shop, path, now});
  }
  return items;
}

store::RepairPackage repairPackage(const std::string& path, const std::vector<engine::PackagedRow>& rows,
                                   std::int64_t now) {
  store::RepairPackage package;
  package.path = path;
  if (const auto place = engine::packagePlace(path)) package.pictureFolder = place->pictureFolder;
  package.layout = repair::layoutOfFile(path).value_or(5);
  package.packageMd5 = md5HexLowerOfFile(path).value_or(std::string());
  package.writtenAt = now;
  for (const engine::PackagedRow& r : rows) {
    const std::string& title = r.written.title;
    for (const engine::FailedPicture& p : r.failedPictures) {
      // A main or sale-property picture has its name in the row already; a
      // description picture's reference was settled by the failure policy.
      const bool named = p.file.size() > 4 && p.file.compare(p.file.size() - 4, 4, ".tbi") == 0 &&
                         p.file.rfind(package.pictureFolder + "/", 0) == 0 &&
                         p.file.find('/', package.pictureFolder.size() + 1) == std::string::npos;
      if (named) package.pictures.push_back({r.from.id, title, p.url, p.file, p.cause});
    }
  }
  return package;
}

std::string recordWrittenPackage(store::Store& store, const std::string& path,
                                 const std::vector<engine::PackagedRow>& rows, std::int64_t now,
                                 const std::string& shop) {
  // The record must never claim a package a power cut took back.
  if (const std::string unflushed = flushPackage(path); !unflushed.empty()) {
    return "  复制记录没有保存（" + std::to_string(rows.size()) + " 个宝贝）：" + unflushed + "\r\n";
  }
  store::Error error;
  if (!store.recordPackage(path, copiedItems(path, rows, now, shop), &error)) {
    return "  复制记录没有保存（" + std::to_string(rows.size()) + " 个宝贝）：" + error.message + "\r\n";
  }
  if (!store.keepRepairs(repairPackage(path, rows, now), &error)) {
    return "  失败图片的记录没有保存，不能用 repair 重新下载：" + error.message + "\r\n";
  }
  return {};
}

}  // namespace fenlio::watch
