#pragma once
// A picture's type from its first bytes, as the description pictures name
// their files.
#include <string>
#include <string_view>

namespace fenlio::engine {

// The signature text of the first ten bytes (fewer when the body is
// shorter): a zero byte gives "00", any other byte its upper-case
// hexadecimal value without a leading zero (0x0A gives "A").
std::string pictureSignature(std::string_view bytes);

// "jpg", "tga", "gif", "png", "bmp", "tiff", "ico", "iff" or "ani" by the
// first matching signature rule; otherwise the first ten characters of the
// signature followed by ".JPG" (an empty body gives ".JPG").
std::string pictureType(std::string_view bytes);

}  // namespace fenlio::engine
