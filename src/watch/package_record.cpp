// Recording a written package.
#include "watch/package_record.h"


namespace fenlio::watch {

std::vector<store::CopiedItem> copiedItems(const std::string& path, const std::vector<engine::PackagedRow>& rows,
                                           std::int64_t now, const std::string& shop) {
  std::vector<store::CopiedItem> items;
  items.reserve(rows.size());
  for (const engine::PackagedRow& r : rows) {
    items.push_back({r.from.id, r.written.title, r.from.price, r.written.price, r.from.address, shop, path, now});
  }
  return items;
}

std::string recordWrittenPackage(store::Store& store, const std::string& path,
                                 const std::vector<engine::PackagedRow>& rows, std::int64_t now,
                                 const std::string& shop) {
  store::Error error;
  if (store.recordPackage(path, copiedItems(path, rows, now, shop), &error)) return {};
  return "  复制记录没有保存（" + std::to_string(rows.size()) + " 个宝贝）：" + error.message + "\r\n";
}

}  // namespace fenlio::watch
