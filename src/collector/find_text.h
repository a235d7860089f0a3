#pragma once
// Small text helpers of the listing collector. All of them work on UTF-8
// page text: ASCII letters never occur inside a multi-byte UTF-8 character,
// so an ASCII-only case fold cannot split one.
#include <string>
#include <string_view>

namespace fenlio::collector {

// The text between the first `left` and the first `right` after it, ASCII
// letters compared without regard to case. Empty when `left` does not occur
// or no `right` follows it. An empty `left` counts as found at the first
// character when the text is not empty.
std::string findBetween(std::string_view text, std::string_view left, std::string_view right);

// The text after the last occurrence of `marker` (exact case); empty when
// the marker does not occur.
std::string textAfterLast(std::string_view text, std::string_view marker);

// A fetched body as the collector reads it: every zero byte becomes a space
// and the GBK bytes become UTF-8.
std::string pageText(std::string_view body);

}  // namespace fenlio::collector
