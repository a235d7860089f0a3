#pragma once
// The check of a package's rows against the limits the marketplace sets on
// an item it imports, counted as the marketplace counts: before a run writes
// its package, and on an existing package (fenlio-cli check).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fenlio::report {

constexpr std::size_t kTitleMaxGbkBytes = 60;         // 30 Chinese characters
constexpr std::size_t kDescriptionMinChars = 6;       // longer than 5
constexpr std::size_t kDescriptionMaxChars = 24'999;  // shorter than 25,000
constexpr int kMaxMainPictures = 5;
constexpr std::uintmax_t kMaxPictureBytes = 3u * 1024 * 1024;

// One row broke one limit: `limit` says which, with the value found.
struct Finding {
  std::string id;     // the item's id (UTF-8)
  std::string title;  // its title (UTF-8)
  std::string limit;
};

// The row's fields as the package holds them (GBK, unquoted), of layout 4
// or 5; its picture files are looked for in `pictureFolder`.
std::vector<Finding> checkRow(const std::vector<std::string>& fields, int layout, const std::string& pictureFolder);

// The item id and the title of a row's fields, UTF-8.
std::string rowId(const std::vector<std::string>& fields, int layout);
std::string rowTitle(const std::vector<std::string>& fields);

// The title (UTF-8) cut at a character's end to at most kTitleMaxGbkBytes
// bytes of GBK; unchanged when it is that short already.
std::string cutTitle(const std::string& title);
// Bytes of the title in GBK.
std::size_t gbkBytes(const std::string& utf8);

// Whether the bytes begin as a JPG, PNG or GIF picture does.
bool isImportablePicture(std::string_view head);

// The log line of a finding.
std::string findingLine(const Finding& finding);

}  // namespace fenlio::report
