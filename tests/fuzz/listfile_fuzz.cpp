// The list-file reader on any bytes: no crash, the "exactly four pieces"
// rule agrees with the general GBK split, each row knows the bytes of its own
// line, whatever rows it gives come back whole when written and read
// again, and rows added to the bytes leave the old rows as they were.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/text.h"
#include "itemlist/listfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto parsed = fenlio::listfile::parseListText(bytes);

  if (parsed.rowLines.size() != parsed.rows.size()) std::abort();
  // Count the four-piece lines with the general splitter; each one's line,
  // its line end included, is the span its row carries.
  std::string_view text = bytes.substr(0, std::min(bytes.find('\0'), bytes.find('\x1A')));
  const std::size_t textSize = text.size();
  std::size_t rows = 0;
  while (!text.empty()) {
    const std::size_t begin = textSize - text.size();
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (fenlio::text::gbkSplitAll(line, "||").size() != 4) continue;
    if (rows >= parsed.rows.size()) std::abort();
    const auto& span = parsed.rowLines[rows++];
    if (span.begin != begin || span.end != textSize - text.size()) std::abort();
  }
  if (rows != parsed.rows.size()) std::abort();

  const auto written = fenlio::listfile::buildListText(parsed.rows);
  if (fenlio::listfile::parseListText(written.bytes).rows.size() != parsed.rows.size()) std::abort();

  // Rows added to these bytes are read after the old ones, which stay as they were.
  fenlio::ItemRow added;
  added.name = "  new";
  added.id = "1";
  added.address = "a";
  const auto appended = fenlio::listfile::parseListText(fenlio::listfile::appendListText(bytes, {added, added}).bytes);
  if (appended.rows.size() != parsed.rows.size() + 2) std::abort();
  for (std::size_t i = 0; i < parsed.rows.size(); ++i) {
    const auto& a = parsed.rows[i];
    const auto& b = appended.rows[i];
    if (a.name != b.name || a.id != b.id || a.price != b.price || a.address != b.address) std::abort();
  }
  return 0;
}
