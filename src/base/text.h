#pragma once
// Text handling: UTF-8 inside the program, GBK (code page 936) at the edges.
// The code page itself is the platform's (platform/codepage.h).
#include <string>
#include <string_view>
#include <vector>

namespace fenlio::text {

// GBK bytes to UTF-8. Bytes that are not GBK become U+FFFD, one per bad byte.
std::string gbkToUtf8(std::string_view gbk);

// UTF-8 to GBK bytes. A character GBK cannot hold (or a broken UTF-8 sequence)
// becomes "?"; when `lost` is given, each such character is appended to it.
std::string utf8ToGbk(std::string_view utf8, std::string* lost = nullptr);


// True when the bytes are well-formed UTF-8 and hold at least one multi-byte
// character, or begin with the UTF-8 byte-order mark.
bool looksLikeUtf8(std::string_view bytes);

// The bytes with every broken UTF-8 sequence replaced by U+FFFD, one per bad
// byte; well-formed text comes back unchanged.
std::string repairUtf8(std::string_view bytes);

// Literal, case-sensitive replacement of every occurrence, left to right.
// On UTF-8 text a match can only start on a character boundary.
// An empty `from` changes nothing.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);
// The same, in place: the result equals replaceAll's, but a large text
// (a description of tens of megabytes) is not held twice. Growing
// replacements resize the text once.
void replaceAllInPlace(std::string& text, std::string_view from, std::string_view to);

// Split at every occurrence of `sep`, left to right. Empty pieces count,
// except an empty piece after a final separator; an empty text gives none.
std::vector<std::string> splitAll(std::string_view text, std::string_view sep);

// The same two operations on GBK bytes, scanning character by character so
// that a match never begins on the trail byte of a double-byte character.
std::string gbkReplaceAll(std::string_view gbk, std::string_view from, std::string_view to);
std::vector<std::string> gbkSplitAll(std::string_view gbk, std::string_view sep);

// Length in bytes of the GBK character that starts at gbk[pos] (1 or 2).
std::size_t gbkCharLength(std::string_view gbk, std::size_t pos);

// Remove ASCII blanks and full-width blanks (U+3000) at both ends.
std::string trimBlanks(std::string_view text);
// Remove ASCII spaces only at both ends.
std::string trimSpaces(std::string_view text);

// A number as text, as the C format "%.13g" writes it.
std::string numberToText(double value);
// The leading numeric part of a text as a number, 0 when there is none or
// when it does not fit a double (so "1e400" reads as 0, not as infinity).
double textToNumber(std::string_view text);

// ASCII-only case helpers; other bytes are left as they are.
std::string toLowerAscii(std::string_view text);
bool equalsNoCase(std::string_view a, std::string_view b);
// Position of the first occurrence of `needle` at or after `from`, ASCII
// letters compared without regard to case; npos when absent.
std::size_t findNoCase(std::string_view hay, std::string_view needle, std::size_t from = 0);

bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);

// Bytes as hexadecimal digits.
std::string hexUpper(std::string_view bytes);
std::string hexLower(std::string_view bytes);

}  // namespace fenlio::text
