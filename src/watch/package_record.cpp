// Recording a written package.
#include "watch/package_record.h"

#include "base/filesys.h"
#include "base/paths.h"
#include "base/text.h"
#include "run/csv_row.h"
#include "run/package_place.h"

namespace fenlio::watch {

WrittenFields writtenFields(const std::string& gbkRow) {
  std::vector<std::string> fields;
  WrittenFields out;
  if (!engine::splitCsvRow(text::gbkToUtf8(gbkRow), fields)) return out;
  if (!fields.empty()) out.title = fields[0];
  if (fields.size() >= 8) out.price = fields[7];
  return out;
}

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
    const WrittenFields written = writtenFields(r.packageRow);
    items.push_back({r.from.id, written.title, r.from.price, written.price, r.from.address, shop, path, now});
  }
  return items;
}

std::string recordWrittenPackage(store::Store& store, const std::string& path,
                                 const std::vector<engine::PackagedRow>& rows, std::int64_t now,
                                 const std::string& shop) {
  // The record must never claim a package a power cut took back.
  if (const std::string unflushed = flushPackage(path); !unflushed.empty()) {
    return "  复制记录没有保存（" + std::to_string(rows.size()) + " 个宝贝）：" + unflushed + "\r\n";
  }
  store::Error error;
  if (store.recordPackage(path, copiedItems(path, rows, now, shop), &error)) return {};
  return "  复制记录没有保存（" + std::to_string(rows.size()) + " 个宝贝）：" + error.message + "\r\n";
}

}  // namespace fenlio::watch
