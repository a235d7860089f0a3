#include "run/csv_row.h"

#include "base/text.h"

namespace fenlio::engine {

namespace {

// The fields up to `most` of them; true when those are well formed (and,
// with no limit, when they are the whole row).
bool splitFields(std::string_view row, std::vector<std::string>& fields, std::size_t most) {
  fields.clear();
  if (!text::endsWith(row, "\r\n")) return false;
  const std::string_view body = row.substr(0, row.size() - 2);
  std::size_t pos = 0;
  for (;;) {
    std::string field;
    if (pos < body.size() && body[pos] == '"') {
      ++pos;
      for (;;) {
        if (pos >= body.size()) return false;
        if (body[pos] == '"') {
          if (pos + 1 < body.size() && body[pos + 1] == '"') {
            field += '"';
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        field += body[pos++];
      }
    } else {
      const std::size_t end = body.find_first_of(",\"\r\n", pos);
      const std::size_t stop = end == std::string_view::npos ? body.size() : end;
      field.assign(body.substr(pos, stop - pos));
      pos = stop;
    }
    fields.push_back(std::move(field));
    if (pos == body.size()) return true;
    if (body[pos] != ',') return false;
    if (fields.size() == most) return true;
    ++pos;
  }
}

}  // namespace

bool splitCsvRow(std::string_view row, std::vector<std::string>& fields) {
  return splitFields(row, fields, std::string_view::npos);
}

WrittenFields writtenFields(std::string_view gbkRow) {
  // GBK's trail bytes are never a quotation mark or a comma: the columns
  // split on the bytes as they are.
  std::vector<std::string> fields;
  WrittenFields out;
  if (!splitFields(gbkRow, fields, 8)) return out;
  if (!fields.empty()) out.title = text::gbkToUtf8(fields[0]);
  if (fields.size() >= 8) out.price = text::gbkToUtf8(fields[7]);
  return out;
}

}  // namespace fenlio::engine
