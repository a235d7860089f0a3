#pragma once
// The description's pictures: found with two patterns (picture elements and
// background attributes), fetched into "<folder>/<D>/", and the references in
// the description turned into references to the local files.
#include <string>
#include <string_view>

#include "engine/item_record.h"
#include "engine/picture_download.h"

namespace fenlio::engine {

// The two patterns, in the order of the passes. The background attribute's
// quotation marks stand doubled, as the description cleanup leaves them.
extern const char* const kDescriptionPicturePattern;
extern const char* const kDescriptionBackgroundPattern;

// D: the title without "/", "\", ".", "%", blanks, ":", quotation marks and control
// characters, cut to a length every file system takes (on a character
// boundary). When nothing is left, the item id (cleaned the same way), so the
// item still gets a folder of its own; "_" when that is empty too.
std::string descriptionFolderName(std::string_view title, std::string_view numIid);

// h: the 16 characters at positions 9 to 24 of the lower-case hexadecimal
// MD5 of the reference's GBK bytes.
std::string descriptionPictureHash(std::string_view reference);

// True when the text holds a character of U+4E00..U+9FA5.
bool containsChinese(std::string_view text);
// Every such character replaced by its GBK bytes, each written "%XX".
std::string percentEncodeChinese(std::string_view text);

// "file://" URL of a local file: "file:///" + path for a relative or
// drive-letter path, "file://" + path for an absolute one; a quotation mark
// in the path is written "%22".
std::string fileReference(const std::string& path);

// Replaces every occurrence of `reference` (ASCII letters compared without
// regard to case) that is the whole reference: one followed by more address
// characters (a longer reference that begins with it) is left alone.
// An empty `with` deletes the occurrences. Returns how many were replaced.
std::size_t replaceReference(std::string& desc, std::string_view reference, std::string_view with);

// Both passes over record.desc. Returns false when the run was stopped.
bool downloadDescriptionPictures(ItemRecord& record, const PictureJob& job);

}  // namespace fenlio::engine
