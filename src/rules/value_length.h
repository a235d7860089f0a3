#pragma once
// Rule texts longer than options.ini can keep: refused with the rule, so a
// seller never saves a word that comes back cut.
#include <optional>
#include <string>

namespace fenlio::rules {

// "太长：N 字节，最多 10239 字节" when `value` would not read back whole from
// the settings file, else nothing.
std::optional<std::string> tooLongFault(const std::string& value);
// The value as a problem line quotes it: whole when short, else its first
// characters and "…", so a pasted page does not fill the line.
std::string shownStart(const std::string& value);

}  // namespace fenlio::rules
