/*
 * Checks, reads and writes UTF-8 one code point at a time. decode relies on sequenceLength for
 * every check, so its own bit work only meets well-formed bytes. Both read s[i] at once, so i must
 * be below s.size().
 */
#include "unicode/utf8.h"

namespace fenlio::utf8 {

std::size_t sequenceLength(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = 0;
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0 && b >= 0xC2)
    n = 2;
  else if ((b & 0xF0) == 0xE0)
    n = 3;
  else if ((b & 0xF8) == 0xF0 && b <= 0xF4)
    n = 4;
  else
    return 0;
  // Must come before the loop, which reads up to s[i + n - 1].
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  }
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  if (n == 3 && b == 0xE0 && b1 < 0xA0) return 0;   // overlong
  if (n == 3 && b == 0xED && b1 >= 0xA0) return 0;  // surrogate
  if (n == 4 && b == 0xF0 && b1 < 0x90) return 0;   // overlong
  if (n == 4 && b == 0xF4 && b1 >= 0x90) return 0;  // beyond U+10FFFF
  return n;
}

char32_t decode(std::string_view s, std::size_t& i) {
  const std::size_t n = sequenceLength(s, i);
  // Moving one byte lets reading resume inside the broken part: E2 82 41 gives U+FFFD twice, then
  // "A".
  if (n == 0) {
    ++i;
    return 0xFFFD;
  }
  static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = static_cast<unsigned char>(s[i]) & kLeadBits[n];
  // Each further byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return cp;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace fenlio::utf8
