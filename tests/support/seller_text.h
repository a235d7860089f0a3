#pragma once
// Whether a text a seller reads is in Chinese: what is left of it once the
// names it quotes (paths, addresses, keys) and the system's own words in
// full-width brackets are taken out must hold no English word.
#include <initializer_list>
#include <string>
#include <vector>

namespace fenlio::testing {

// The first English word of `text` outside `names` and "（…）", or empty.
// Units and names a Chinese text uses as they are ("MiB", "GBK", "ID") do
// not count.
inline std::string englishWordIn(std::string text, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (name.empty()) continue;
    for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.erase(at, name.size());
  }
  const std::string open = "（", close = "）";
  for (std::size_t at; (at = text.find(open)) != std::string::npos;) {
    const std::size_t end = text.find(close, at);
    text.erase(at, end == std::string::npos ? std::string::npos : end + close.size() - at);
  }
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  for (std::size_t i = 0; i < text.size();) {
    if (!letter(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && letter(text[end])) ++end;
    const std::string word = text.substr(i, end - i);
    if (word.size() > 1 && word != "MiB" && word != "GBK" && word != "ID") return word;
    i = end;
  }
  return {};
}

inline std::string englishWordIn(const std::string& text, std::initializer_list<std::string> names = {}) {
  return englishWordIn(text, std::vector<std::string>(names));
}

}  // namespace fenlio::testing
