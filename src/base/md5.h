#pragma once
#include <string>
#include <string_view>

namespace fenlio {
// MD5 digest of the bytes as 32 hexadecimal digits.
std::string md5HexUpper(std::string_view bytes);
std::string md5HexLower(std::string_view bytes);
}  // namespace fenlio
