#include "rules/value_length.h"

#include "base/inifile.h"
#include "base/text.h"

namespace fenlio::rules {

std::optional<std::string> tooLongFault(const std::string& value) {
  if (IniFile::fits(value)) return std::nullopt;
  return "太长：" + std::to_string(text::utf8ToGbk(value).size()) + " 字节，最多 " +
         std::to_string(IniFile::kLongestValue) + " 字节";
}

std::string shownStart(const std::string& value) {
  constexpr std::size_t kShownCharacters = 30;
  std::size_t end = 0;
  for (std::size_t shown = 0; end < value.size() && shown < kShownCharacters; ++shown) {
    ++end;
    while (end < value.size() && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) ++end;
  }
  return end < value.size() ? value.substr(0, end) + "…" : value;
}

}  // namespace fenlio::rules
