// Recording a written package.
#include "watch/package_record.h"

#include "base/text.h"

namespace fenlio::watch {

namespace {
// The CSV fields of one row up to `count`. GBK trail bytes never take the
// values of '"' or ',', so the bytes can be scanned as they are.
std::vector<std::string> leadingFields(const std::string& row, std::size_t count) {
  std::vector<std::string> fields;
  std::size_t i = 0;
  while (fields.size() < count && i <= row.size()) {
    std::string field;
    if (i < row.size() && row[i] == '"') {
      ++i;
      while (i < row.size()) {
        if (row[i] == '"') {
          if (i + 1 < row.size() && row[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += row[i++];
      }
    }
    while (i < row.size() && row[i] != ',' && row[i] != '\r' && row[i] != '\n') field += row[i++];
    fields.push_back(std::move(field));
    if (i >= row.size() || row[i] != ',') break;
    ++i;
  }
  return fields;
}
}  // namespace

WrittenFields writtenFields(const std::string& gbkRow) {
  const std::vector<std::string> fields = leadingFields(gbkRow, 8);
  WrittenFields out;
  if (!fields.empty()) out.title = text::gbkToUtf8(fields[0]);
  if (fields.size() >= 8) out.price = text::gbkToUtf8(fields[7]);
  return out;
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
  store::Error error;
  if (store.recordPackage(path, copiedItems(path, rows, now, shop), &error)) return {};
  return "  复制记录没有保存（" + std::to_string(rows.size()) + " 个宝贝）：" + error.message + "\r\n";
}

}  // namespace fenlio::watch
