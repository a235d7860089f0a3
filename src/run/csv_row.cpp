/*
 * Walks a row from left to right with a single position, copying one field at a time and requiring
 * a comma or the end of the body after it.
 */
#include "run/csv_row.h"

#include "base/text.h"

namespace fenlio::engine {

bool splitCsvRow(std::string_view row, std::vector<std::string>& fields) {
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
      // A stray quote mark, CR or LF ends the copy here and then fails the comma test below.
      const std::size_t end = body.find_first_of(",\"\r\n", pos);
      const std::size_t stop = end == std::string_view::npos ? body.size() : end;
      field.assign(body.substr(pos, stop - pos));
      pos = stop;
    }
    fields.push_back(std::move(field));
    // After a final comma the loop turns once more, so "a," gives two fields, the second empty.
    if (pos == body.size()) return true;
    if (body[pos] != ',') return false;
    ++pos;
  }
}

}  // namespace fenlio::engine
