#pragma once
// A plain RFC 4180 reader, as a spreadsheet or an import tool reads the
// package: fields split at commas, a quoted field may hold commas, line
// breaks and doubled quotation marks; outside quotes a CR LF, a lone CR or a
// lone LF ends the record.
#include <string>
#include <string_view>
#include <vector>

namespace fenlio::testing {

using CsvRecord = std::vector<std::string>;

// Returns false when a quoted field is not closed or a quotation mark stands
// inside an unquoted field or right after a closing mark.
inline bool readCsv(std::string_view text, std::vector<CsvRecord>& records) {
  records.clear();
  CsvRecord record;
  std::string field;
  std::size_t i = 0;
  const std::size_t n = text.size();
  if (n == 0) return true;
  for (;;) {
    // One field.
    field.clear();
    if (i < n && text[i] == '"') {
      ++i;
      for (;;) {
        if (i >= n) return false;
        if (text[i] == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += text[i++];
      }
      if (i < n && text[i] != ',' && text[i] != '\r' && text[i] != '\n') return false;
    } else {
      while (i < n && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
        if (text[i] == '"') return false;
        field += text[i++];
      }
    }
    record.push_back(field);
    if (i >= n) {
      records.push_back(record);
      return true;
    }
    if (text[i] == ',') {
      ++i;
      continue;
    }
    // End of the record.
    if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
    ++i;
    records.push_back(record);
    record.clear();
    if (i >= n) return true;
  }
}

}  // namespace fenlio::testing
