#pragma once
// One field of a CSV file meant for spreadsheet programs.
#include <string>

namespace fenlio::report {

// Quoted when it holds a comma, a quotation mark or a line break. Texts come
// from other people's pages: one that starts like a formula ("=", "+", "-",
// "@") is kept as text with a leading "'", so a spreadsheet never evaluates it.
std::string csvField(const std::string& value);

}  // namespace fenlio::report
