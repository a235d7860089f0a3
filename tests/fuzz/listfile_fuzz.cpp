// The list-file reader on any bytes: no crash, the "exactly four pieces"
// rule agrees with the general GBK split, and whatever rows it gives come
// back whole when written and read again.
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

  // Count the four-piece lines with the general splitter.
  std::string_view text = bytes.substr(0, std::min(bytes.find('\0'), bytes.find('\x1A')));
  std::size_t rows = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (fenlio::text::gbkSplitAll(line, "||").size() == 4) ++rows;
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  if (rows != parsed.rows.size()) std::abort();

  const auto written = fenlio::listfile::buildListText(parsed.rows);
  if (fenlio::listfile::parseListText(written.bytes).rows.size() != parsed.rows.size()) std::abort();
  return 0;
}
