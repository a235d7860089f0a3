#include <windows.h>

#include "platform/codepage.h"
#include "unicode/utf8.h"

namespace fenlio::platform {
namespace {

constexpr UINT kGbk = 936;

// Bytes of the GBK character at in[i] by its lead byte: 0x81 to 0xFE start
// a double-byte one.
std::size_t gbkCharLength(std::string_view in, std::size_t i) {
  const auto b = static_cast<unsigned char>(in[i]);
  return b >= 0x81 && b <= 0xFE ? 2 : 1;
}

// One UTF-8 sequence at in[i] as UTF-16; 0 when it is broken.
std::size_t decodeUtf8(std::string_view in, std::size_t i, wchar_t (&units)[2], int& count) {
  if (utf8::sequenceLength(in, i) == 0) return 0;
  const std::size_t start = i;
  char32_t cp = utf8::decode(in, i);
  if (cp < 0x10000) {
    units[0] = static_cast<wchar_t>(cp);
    count = 1;
  } else {
    cp -= 0x10000;
    units[0] = static_cast<wchar_t>(0xD800 + (cp >> 10));
    units[1] = static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
    count = 2;
  }
  return i - start;
}

}  // namespace

// Character by character, so that the first one the table lacks stops the
// conversion where iconv stops. Windows' table gives the user-defined areas
// and a lone 0xFF private-use characters iconv's table does not have: those
// count as characters that do not convert, so both systems agree.
std::size_t gbkToUtf8Prefix(std::string_view gbk, std::string& out) {
  std::size_t pos = 0;
  while (pos < gbk.size()) {
    const auto b = static_cast<unsigned char>(gbk[pos]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++pos;
      continue;
    }
    const std::size_t n = gbkCharLength(gbk, pos);
    if (pos + n > gbk.size()) break;
    wchar_t unit = 0;
    const int got = ::MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, gbk.data() + pos, static_cast<int>(n), &unit, 1);
    if (got != 1 || (unit >= 0xE000 && unit <= 0xF8FF)) break;
    utf8::append(out, unit);
    pos += n;
  }
  return pos;
}

std::size_t utf8ToGbkPrefix(std::string_view utf8, std::string& out) {
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[pos]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++pos;
      continue;
    }
    wchar_t units[2] = {};
    int count = 0;
    const std::size_t n = decodeUtf8(utf8, pos, units, count);
    if (n == 0 || (count == 1 && units[0] >= 0xE000 && units[0] <= 0xF8FF)) break;
    char bytes[8];
    BOOL usedDefault = FALSE;
    const int made =
        ::WideCharToMultiByte(kGbk, WC_NO_BEST_FIT_CHARS, units, count, bytes, sizeof bytes, nullptr, &usedDefault);
    if (made <= 0 || usedDefault) break;
    out.append(bytes, static_cast<std::size_t>(made));
    pos += n;
  }
  return pos;
}

}  // namespace fenlio::platform
