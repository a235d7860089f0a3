/*
 * Cuts pieces out of page text by fixed markers and turns fetched GBK bytes into the UTF-8 text
 * those searches expect.
 */
#include "collector/find_text.h"

#include "base/text.h"

namespace fenlio::collector {

std::string findBetween(std::string_view text, std::string_view left, std::string_view right) {
  if (text.empty()) return {};
  const std::size_t start = text::findNoCase(text, left);
  if (start == std::string_view::npos) return {};
  // Skips `left` itself: in "ID=42&x" with "id=" and "&", start is 0, from 3 and end 5, giving
  // "42". Adjacent markers give an empty string, just as a missing one does.
  const std::size_t from = start + left.size();
  const std::size_t end = text::findNoCase(text, right, from);
  if (end == std::string_view::npos) return {};
  return std::string(text.substr(from, end - from));
}

std::string textAfterLast(std::string_view text, std::string_view marker) {
  if (marker.empty()) return {};
  const std::size_t at = text.rfind(marker);
  if (at == std::string_view::npos) return {};
  return std::string(text.substr(at + marker.size()));
}

std::string pageText(std::string_view body) {
  std::string bytes(body);
  for (char& c : bytes) {
    if (c == '\0') c = ' ';
  }
  return text::gbkToUtf8(bytes);
}

}  // namespace fenlio::collector
