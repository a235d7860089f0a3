#include "base/text.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/codepage.h"
#include "unicode/utf8.h"

namespace fenlio::text {
namespace {

constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";
// Three bytes in UTF-8, so trimBlanks must remove it by its full size; taking off one byte would
// leave a broken sequence.
constexpr std::string_view kFullWidthBlank = "\xE3\x80\x80";

}  // namespace

std::string gbkToUtf8(std::string_view gbk) {
  std::string out;
  std::size_t pos = 0;
  while (pos < gbk.size()) {
    pos += platform::gbkToUtf8Prefix(gbk.substr(pos), out);
    if (pos == gbk.size()) break;
    out += kReplacementUtf8;
    ++pos;
  }
  return out;
}

std::string utf8ToGbk(std::string_view utf8, std::string* lost) {
  std::string out;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    pos += platform::utf8ToGbkPrefix(utf8.substr(pos), out);
    if (pos == utf8.size()) break;
    std::size_t n = utf8::sequenceLength(utf8, pos);
    if (n == 0) n = 1;
    if (lost != nullptr) lost->append(utf8.substr(pos, n));
    out += '?';
    pos += n;
  }
  return out;
}

bool looksLikeUtf8(std::string_view bytes) {
  if (startsWith(bytes, "\xEF\xBB\xBF")) return true;
  bool multi = false;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8::sequenceLength(bytes, i);
    if (n == 0) return false;
    if (n > 1) multi = true;
    i += n;
  }
  return multi;
}

std::string repairUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8::sequenceLength(bytes, i);
    if (n == 0) {
      out += kReplacementUtf8;
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // find() matches an empty text at every position, so the loop below would never advance.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    // Goes on behind the match in the source, so inserted text is never searched: "aaa" with "aa"
    // replaced by "b" gives "ba".
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

namespace {

// Whether two occurrences of `s` can overlap: a proper prefix that is also
// a suffix. Without one, every occurrence belongs to the left-to-right scan.
bool overlapsItself(std::string_view s) {
  for (std::size_t n = 1; n < s.size(); ++n) {
    if (s.substr(0, n) == s.substr(s.size() - n)) return true;
  }
  return false;
}

}  // namespace

void replaceAllInPlace(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  if (to.size() <= from.size()) {
    // Never longer: written over what was already read.
    char* const data = text.data();
    std::size_t read = 0;
    std::size_t write = 0;
    for (;;) {
      const std::size_t hit = text.find(from, read);
      const std::size_t end = hit == std::string::npos ? text.size() : hit;
      std::copy(data + read, data + end, data + write);
      write += end - read;
      if (hit == std::string::npos) break;
      std::copy(to.begin(), to.end(), data + write);
      write += to.size();
      read = hit + from.size();
    }
    text.resize(write);
    return;
  }
  if (overlapsItself(from)) {
    text = replaceAll(text, from, to);
    return;
  }
  std::size_t count = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + from.size())) ++count;
  if (count == 0) return;
  // Filled from the back, each piece moved once.
  std::size_t read = text.size();
  text.resize(text.size() + count * (to.size() - from.size()));
  char* const data = text.data();
  std::size_t write = text.size();
  for (; count > 0; --count) {
    const std::size_t hit = std::string_view(data, read).rfind(from);
    const std::size_t tailStart = hit + from.size();
    std::copy_backward(data + tailStart, data + read, data + write);
    write -= read - tailStart;
    write -= to.size();
    std::copy(to.begin(), to.end(), data + write);
    read = hit;
  }
}

std::vector<std::string> splitAll(std::string_view text, std::string_view sep) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  if (sep.empty()) {
    pieces.emplace_back(text);
    return pieces;
  }
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = text.find(sep, pos);
    if (hit == std::string_view::npos) break;
    pieces.emplace_back(text.substr(pos, hit - pos));
    pos = hit + sep.size();
  }
  // After a final separator pos equals the size and no piece is added: "a,,b," gives "a", "" and
  // "b".
  if (pos < text.size()) pieces.emplace_back(text.substr(pos));
  return pieces;
}

std::size_t gbkCharLength(std::string_view gbk, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(gbk[pos]);
  // pos must lie inside the text. A lead byte with nothing after it counts as one byte.
  if (lead >= 0x81 && lead <= 0xFE && pos + 1 < gbk.size()) {
    const auto trail = static_cast<unsigned char>(gbk[pos + 1]);
    if (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) return 2;
  }
  return 1;
}

namespace {
// Next character-aligned match of `needle` at or after `pos`.
std::size_t gbkFind(std::string_view gbk, std::string_view needle, std::size_t pos) {
  // pos must be on a character boundary. Trail bytes can fall in the ASCII range: in 81 7C the
  // second byte equals "|", and a plain byte search would cut the character there, while this loop
  // steps over both. Callers exclude an empty needle, which would match at once.
  while (pos + needle.size() <= gbk.size()) {
    if (gbk.compare(pos, needle.size(), needle) == 0) return pos;
    pos += gbkCharLength(gbk, pos);
  }
  return std::string_view::npos;
}
}  // namespace

std::string gbkReplaceAll(std::string_view gbk, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(gbk);
  std::string out;
  out.reserve(gbk.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = gbkFind(gbk, from, pos);
    if (hit == std::string_view::npos) break;
    out.append(gbk.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(gbk.substr(pos));
  return out;
}

std::vector<std::string> gbkSplitAll(std::string_view gbk, std::string_view sep) {
  std::vector<std::string> pieces;
  if (gbk.empty()) return pieces;
  if (sep.empty()) {
    pieces.emplace_back(gbk);
    return pieces;
  }
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = gbkFind(gbk, sep, pos);
    if (hit == std::string_view::npos) break;
    pieces.emplace_back(gbk.substr(pos, hit - pos));
    pos = hit + sep.size();
  }
  if (pos < gbk.size()) pieces.emplace_back(gbk.substr(pos));
  return pieces;
}

std::string trimBlanks(std::string_view text) {
  // Strips one blank per round, so the two kinds may be mixed in any order.
  for (;;) {
    if (startsWith(text, " "))
      text.remove_prefix(1);
    else if (startsWith(text, kFullWidthBlank))
      text.remove_prefix(kFullWidthBlank.size());
    else
      break;
  }
  for (;;) {
    if (endsWith(text, " "))
      text.remove_suffix(1);
    else if (endsWith(text, kFullWidthBlank))
      text.remove_suffix(kFullWidthBlank.size());
    else
      break;
  }
  return std::string(text);
}

std::string trimSpaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

std::string numberToText(double value) {
  char buffer[64];
  // Thirteen significant digits hide binary rounding: 0.1 + 0.2 comes out as "0.3".
  std::snprintf(buffer, sizeof buffer, "%.13g", value);
  return buffer;
}

// Finds the numeric prefix by hand and passes only that to strtod, which would otherwise also
// accept "inf", "nan" and hexadecimal. "12.5kg" gives 12.5.
double textToNumber(std::string_view text) {
  std::size_t i = 0;
  auto isDigit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  const std::size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  bool digits = false;
  while (isDigit(i)) {
    ++i;
    digits = true;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (isDigit(i)) {
      ++i;
      digits = true;
    }
  }
  // A lone sign or point is no number.
  if (!digits) return 0.0;
  std::size_t end = i;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t k = i + 1;
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
    // The exponent counts only when it has digits, so "1e" and "1e+" both read as 1.
    if (isDigit(k)) {
      while (isDigit(k)) ++k;
      end = k;
    }
  }
  // strtod needs a terminated string, which a view does not promise.
  const std::string number(text.substr(start, end - start));
  const double value = std::strtod(number.c_str(), nullptr);
  return std::isfinite(value) ? value : 0.0;
}

std::string toLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

std::size_t findNoCase(std::string_view hay, std::string_view needle, std::size_t from) {
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && lowerAscii(hay[i + k]) == lowerAscii(needle[k])) ++k;
    // An empty needle matches at `from` itself, provided that lies within the text.
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

// substr shortens the count to what is there, so a text shorter than the prefix simply compares
// unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view text, std::string_view suffix) {
  // The size test comes first; without it the subtraction would wrap and substr would throw.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

namespace {
std::string hex(std::string_view bytes, const char* digits) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // Where char is signed, a byte such as 0xAB would shift to a negative index without this cast.
    const auto b = static_cast<unsigned char>(c);
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}
}  // namespace

std::string hexUpper(std::string_view bytes) { return hex(bytes, "0123456789ABCDEF"); }
std::string hexLower(std::string_view bytes) { return hex(bytes, "0123456789abcdef"); }

}  // namespace fenlio::text
