#pragma once
// GBK as code page 936, named explicitly on both systems (iconv's "CP936";
// Windows' own table for 936, never the ANSI code page). Both convert from
// the start of a text up to the first sequence they cannot convert: what a
// caller puts in its place is its own choice, so the two systems agree.
#include <string>
#include <string_view>

namespace fenlio::platform {

// Appends to `out` the UTF-8 of the leading GBK characters of `gbk` that
// convert; returns how many bytes of `gbk` they took (gbk.size() when all).
std::size_t gbkToUtf8Prefix(std::string_view gbk, std::string& out);
// The same from UTF-8 to GBK.
std::size_t utf8ToGbkPrefix(std::string_view utf8, std::string& out);

}  // namespace fenlio::platform
