#pragma once
// UTF-8, the program's own text inside: one reading of its sequences for
// every room (the code-page conversions, the text module, the workbook).
#include <cstddef>
#include <string>
#include <string_view>

namespace fenlio::utf8 {

// Length of the well-formed sequence starting at s[i]; 0 when it is broken
// (a stray continuation byte, a cut sequence, an overlong form, a surrogate
// or a value past U+10FFFF).
std::size_t sequenceLength(std::string_view s, std::size_t i);

// The code point at s[i], moving i past it; a broken sequence gives U+FFFD
// and moves one byte.
char32_t decode(std::string_view s, std::size_t& i);

// Appends one code point as UTF-8.
void append(std::string& out, char32_t codePoint);

}  // namespace fenlio::utf8
