#include "engine/vbscript_regex.h"

#include <boost/regex.hpp>
#include <stdexcept>

namespace fenlio::engine {

namespace {

// The engine matches wchar_t units, one per code point. Where wchar_t has
// 16 bits (Windows) a code point above U+FFFF takes one private-use
// character in its place, so it still is one character for "." and for a
// class, and the matches cut the text where they do with 32 bits. (Our
// patterns name no such character; one that did would match any.)
constexpr char32_t kBeyondWideStandIn = 0xF8FF;

wchar_t wideUnit(char32_t cp) {
  if constexpr (sizeof(wchar_t) < 4) {
    if (cp > 0xFFFF) cp = kBeyondWideStandIn;
  }
  return static_cast<wchar_t>(cp);
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// UTF-8 to code points, keeping for each code point the byte offset it came
// from (plus one entry for the end). A byte that does not start a well-formed
// sequence becomes U+FFFD on its own, so offsets always advance.
void decodeUtf8(std::string_view s, std::wstring& out, std::vector<std::size_t>& offsets) {
  out.clear();
  offsets.clear();
  out.reserve(s.size());
  offsets.reserve(s.size() + 1);
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = 1;
    char32_t cp = 0xFFFD;
    if (b < 0x80) {
      cp = b;
    } else {
      int need = 0;
      char32_t min = 0;
      if ((b & 0xE0) == 0xC0)
        need = 1, cp = b & 0x1F, min = 0x80;
      else if ((b & 0xF0) == 0xE0)
        need = 2, cp = b & 0x0F, min = 0x800;
      else if ((b & 0xF8) == 0xF0)
        need = 3, cp = b & 0x07, min = 0x10000;
      bool ok = need > 0 && i + static_cast<std::size_t>(need) < s.size();
      for (int k = 1; ok && k <= need; ++k) {
        const auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((c & 0xC0) != 0x80)
          ok = false;
        else
          cp = (cp << 6) | (c & 0x3F);
      }
      if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
      if (ok)
        len = static_cast<std::size_t>(need) + 1;
      else
        cp = 0xFFFD;
    }
    offsets.push_back(i);
    out.push_back(wideUnit(cp));
    i += len;
  }
  offsets.push_back(s.size());
}

}  // namespace

std::string VbRegex::translatePattern(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 8);
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '\\' || i + 1 >= p.size()) {
      out += p[i];
      continue;
    }
    const char next = p[i + 1];
    if (next == 'u' && i + 5 < p.size() && isHex(p[i + 2]) && isHex(p[i + 3]) && isHex(p[i + 4]) && isHex(p[i + 5])) {
      out += "\\x{";
      out.append(p.substr(i + 2, 4));
      out += '}';
      i += 5;
      continue;
    }
    // Any other escape (including an escaped backslash) passes unchanged, so
    // "\\u4e00" stays a backslash followed by the letters.
    out += '\\';
    out += next;
    ++i;
  }
  return out;
}

struct VbRegex::Impl {
  boost::wregex re;
};

VbRegex::VbRegex(std::string_view pattern) : VbRegex(pattern, Options{}) {}

VbRegex::VbRegex(std::string_view pattern, Options options) {
  // The pattern is ASCII apart from literal characters; decode it like a text.
  std::wstring wide;
  std::vector<std::size_t> offsets;
  decodeUtf8(translatePattern(pattern), wide, offsets);
  boost::regex::flag_type flags = boost::regex::perl;
  if (options.ignoreCase) flags |= boost::regex::icase;
  if (!options.multiLine) flags |= boost::regex::no_mod_m;
  try {
    auto impl = std::make_unique<Impl>();
    impl->re.assign(wide, flags);
    impl_ = std::move(impl);
  } catch (const std::exception& e) {
    error_ = e.what();
  }
}

VbRegex::~VbRegex() = default;
VbRegex::VbRegex(VbRegex&&) noexcept = default;
VbRegex& VbRegex::operator=(VbRegex&&) noexcept = default;

bool VbRegex::valid() const { return impl_ != nullptr; }

std::vector<VbRegex::Match> VbRegex::findAll(std::string_view utf8, bool* complete) const {
  std::vector<Match> found;
  if (complete) *complete = true;
  if (!impl_) return found;
  std::wstring wide;
  std::vector<std::size_t> offsets;
  decodeUtf8(utf8, wide, offsets);
  // Cut the UTF-8 text by code-point offsets, so every piece is the original bytes.
  auto piece = [&](std::size_t first, std::size_t last) {
    return std::string(utf8.substr(offsets[first], offsets[last] - offsets[first]));
  };
  const auto flags = boost::match_default | boost::match_not_dot_newline;
  try {
    boost::wsregex_iterator it(wide.cbegin(), wide.cend(), impl_->re, flags);
    const boost::wsregex_iterator end;
    for (; it != end; ++it) {
      const auto& m = *it;
      Match match;
      auto at = [&wide](auto position) { return static_cast<std::size_t>(position - wide.cbegin()); };
      const std::size_t first = at(m[0].first);
      const std::size_t last = at(m[0].second);
      match.position = offsets[first];
      match.value = piece(first, last);
      for (std::size_t g = 1; g < m.size(); ++g) {
        if (!m[g].matched) {
          match.groups.emplace_back();
          continue;
        }
        match.groups.push_back(piece(at(m[g].first), at(m[g].second)));
      }
      found.push_back(std::move(match));
    }
  } catch (const std::runtime_error&) {
    // The engine's complexity or memory bound: keep what was found.
    if (complete) *complete = false;
  }
  return found;
}

bool VbRegex::test(std::string_view utf8) const {
  if (!impl_) return false;
  std::wstring wide;
  std::vector<std::size_t> offsets;
  decodeUtf8(utf8, wide, offsets);
  try {
    return boost::regex_search(wide, impl_->re, boost::match_default | boost::match_not_dot_newline);
  } catch (const std::runtime_error&) {
    return false;
  }
}

}  // namespace fenlio::engine
