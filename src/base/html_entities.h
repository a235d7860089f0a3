#pragma once
// Character references of HTML text ("&amp;", "&#39;", "&#x4E2D;") turned
// into the characters they stand for. Item names are cut out of web pages
// as they stand in the markup; the list, its files and the log show text.
#include <string>
#include <string_view>

namespace fenlio::html {

// Decodes every named reference of HTML 4 (with "&apos;") and every decimal
// or hexadecimal numeric reference, once, left to right: "&amp;lt;" gives
// "&lt;". A named reference needs its closing ";"; a numeric one may leave
// it out. Unknown names and "&" that starts no reference stay as they are.
// A numeric reference to nothing (0, a surrogate, beyond U+10FFFF) gives
// U+FFFD; 128..159 are read as the Windows-1252 characters pages mean by
// them. A reference to a control character (line ends and tabs included)
// gives a blank: a name is one line of text, and its list file line must
// stay one line.
std::string decodeCharacterReferences(std::string_view text);

}  // namespace fenlio::html
