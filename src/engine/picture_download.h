#pragma once
// An item's pictures: the description's pictures into a sub-folder (with the
// description's references turned to the local copies), then the main and
// sale-property pictures as ".tbi" files listed in the record's picture
// column.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "engine/item_record.h"
#include "engine/response_document.h"

namespace fenlio::engine {

// A plain GET of a picture: the whole body, empty on any failure.
using PictureFetch = std::function<std::string(const std::string& url)>;

// The hashed names of one run's ".tbi" files. A name is the MD5 of the
// millisecond clock text, the title and the item id; when a name was already
// given in this run (two pictures within one millisecond, or the same item
// listed twice), the clock text is taken one millisecond later until the name
// is new, so no picture overwrites another.
class PictureNames {
 public:
  // `clock` gives the millisecond clock text; default EpochTimeText(false).
  explicit PictureNames(std::function<std::string()> clock = {});
  // H: 32 lower-case hexadecimal digits.
  std::string claim(std::string_view title, std::string_view numIid);

 private:
  std::function<std::string()> clock_;
  std::mutex mutex_;
  std::unordered_set<std::string> given_;
};

// What one worker needs to fetch one item's pictures.
struct PictureJob {
  std::string folder;  // the run's picture folder, absolute, without a final "/"
  int workerIndex = 1;
  int rowNumber = 1;
  int total = 1;
  int layout = 5;                    // 4 or 5: the kinds in the picture entries
  bool downloadDescription = false;  // "下载描述图片"
  bool taobaoOnly = false;           // "只下载淘宝空间图片"
  int failurePolicy = 1;             // 1 keep, 2 delete, 3 fetch again then delete; others act as 1
  PictureFetch fetch;                // required
  // Appends one message (which carries its own CR LF) to the run log. Returns
  // false when the run was stopped: the item is then abandoned at once.
  std::function<bool(const std::string& message)> log;
  // The checkpoint before each download: waits while the run is paused;
  // false when it was stopped. May be empty (always go on).
  std::function<bool()> proceed;
  PictureNames* names = nullptr;  // the run's; when null, names are kept per call
};

// Main picture entry: H:kind:position:|;  (kind 0 under layout 4, 1 under 5).
std::string mainPictureEntry(const std::string& hash, int layout, int position);
// Sale-property picture entry: H:kind:0:properties|;  (kind 1 under 4, 2 under 5).
std::string propPictureEntry(const std::string& hash, int layout, const std::string& properties);

// Main and sale-property pictures of the answer: files "<folder>/<H>.tbi"
// and their entries appended to record.picture. Every listed picture gets an
// entry and a file, an empty one when its download failed. A picture address
// that is not http:// or https:// is not fetched (it counts as a failed
// download). Returns false when the run was stopped on the way.
bool downloadItemPictures(ItemRecord& record, const ResponseDocument& doc, const PictureJob& job);

// The whole picture step of one item: the description's pictures when asked
// for, then the main and sale-property pictures. False when stopped.
bool downloadPictures(ItemRecord& record, const ResponseDocument& doc, const PictureJob& job);

// Writes a picture file through a temporary name and a rename, so a reader
// (or another worker writing the same name) never sees half a file.
bool writePictureFile(const std::string& path, std::string_view bytes);

}  // namespace fenlio::engine
