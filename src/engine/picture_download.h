#pragma once
// An item's pictures: the description's pictures into a sub-folder (with the
// description's references turned to the local copies), then the main and
// sale-property pictures as ".tbi" files listed in the record's picture
// column.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/item_record.h"
#include "engine/response_document.h"
#include "web/fetch_pool.h"

namespace fenlio::engine {

// What one picture download gave besides its bytes.
struct PictureFetchResult {
  bool complete = false;  // the whole body arrived
  long status = 0;        // the HTTP status, when an answer came
  std::string cause;      // why not complete, in words for the log
};
// A GET of a picture whose body goes to `sink` piece by piece, on the calling
// thread; `sink` returning false abandons the download.
using PictureSink = std::function<bool(std::string_view piece)>;
using PictureFetch = std::function<PictureFetchResult(const std::string& url, const PictureSink& sink)>;
// A fetch for a source that gives whole bodies (tests, simple callers): the
// body in one piece; an empty body is a complete, empty answer.
PictureFetch wholeBodyFetch(std::function<std::string(const std::string& url)> get);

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
  // A name given before (by an earlier run into the same folder whose rows
  // this one carries on): never given again.
  void reserve(const std::string& hash);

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
  // Polled while a picture arrives: true once the run was stopped, and the
  // download is then abandoned with nothing written. May be empty.
  std::function<bool()> stopped;
  // Pictures that ended without their bytes on disk (or with an error page
  // instead), counted for the run's closing lines. May be null.
  std::atomic<int>* failedPictures = nullptr;
  // Appends one message (which carries its own CR LF) to the run log. Returns
  // false when the run was stopped: the item is then abandoned at once.
  std::function<bool(const std::string& message)> log;
  // The checkpoint before each download: waits while the run is paused;
  // false when it was stopped. May be empty (always go on).
  std::function<bool()> proceed;
  PictureNames* names = nullptr;  // the run's; when null, names are kept per call
  // The run's pool: an item's pictures go out together on it. When null they
  // are fetched one after the other on the calling thread. Either way the
  // log lines, files and entries are the same.
  web::FetchPool* pool = nullptr;
  // Called with a picture file's path before anything is created for it;
  // false (the run was stopped) abandons the item with nothing written. May
  // be empty. Called from the pool's threads too.
  std::function<bool(const std::string& path)> beforeWrite;
  // Called with each picture file now on disk, its size (0 for the empty
  // stand-in of a failed picture) and the MD5 of its bytes (lower-case
  // hexadecimal), on the calling thread, in the order of the log. May be
  // empty.
  std::function<void(const std::string& path, std::uint64_t bytes, const std::string& md5)> written;
  // Called with each picture that ended failed: its address, the file it
  // was to go to, and the cause, in the order of the log. May be empty.
  std::function<void(const std::string& url, const std::string& path, const std::string& cause)> failed;
};

// Main picture entry: H:kind:position:|;  (kind 0 under layout 4, 1 under 5).
std::string mainPictureEntry(const std::string& hash, int layout, int position);
// Sale-property picture entry: H:kind:0:properties|;  (kind 1 under 4, 2 under 5).
std::string propPictureEntry(const std::string& hash, int layout, const std::string& properties);

// Main and sale-property pictures of the answer: files "<folder>/<H>.tbi"
// and their entries appended to record.picture. Every listed picture gets an
// entry and a file, an empty one when its download failed, and a failed one a
// log line naming the item, the address and the cause. A picture address
// that is not http:// or https:// is not fetched (it counts as a failed
// download). Returns false when the run was stopped on the way.
bool downloadItemPictures(ItemRecord& record, const ResponseDocument& doc, const PictureJob& job);

// The whole picture step of one item: the description's pictures when asked
// for, then the main and sale-property pictures. False when stopped.
bool downloadPictures(ItemRecord& record, const ResponseDocument& doc, const PictureJob& job);

// Writes a picture file through a temporary name and a rename, so a reader
// (or another worker writing the same name) never sees half a file.
bool writePictureFile(const std::string& path, std::string_view bytes);

// One picture fetched into `path` as its bytes arrive, through a temporary
// file ("<path>.part<pid>_<n>") renamed into place once the whole body is
// there; nothing is left at `path` or beside it when the download fails or
// the run is stopped. Does not call job.written: the caller does, in order.
struct SavedPicture {
  bool stopped = false;      // the run was stopped: nothing written, say nothing
  bool written = false;      // a non-empty file now stands at `path`
  bool writeFailed = false;  // bytes came but could not be put on disk
  std::uint64_t bytes = 0;   // what arrived
  std::string head;          // probePicture: the first bytes, for the type probe
  std::string failure;       // why the picture is not good (empty when it is)
  std::string md5;           // of the bytes now on disk, when written
};
SavedPicture savePicture(const PictureJob& job, const std::string& url, const std::string& path);
// The first `count` bytes of a picture (the rest is read and dropped).
SavedPicture probePicture(const PictureJob& job, const std::string& url, std::size_t count = 10);

// The same in steps, so that the fetches can join a round with other
// pictures of the item: making it names the pictures and adds their entries
// to record.picture; addFetches() puts their downloads into a round;
// report(), once the round has run, writes the stand-ins of failed pictures
// and the log lines in the order of the pictures. report() is false when
// the run was stopped.
class ItemPictures {
 public:
  ItemPictures(ItemRecord& record, const ResponseDocument& doc, const PictureJob& job);
  ItemPictures(const ItemPictures&) = delete;
  ItemPictures& operator=(const ItemPictures&) = delete;
  void addFetches(std::vector<web::PooledFetch>& round);
  bool stopped() const;
  bool report();

 private:
  struct Picture {
    std::string url, path;
    SavedPicture saved;
  };
  ItemRecord& record_;
  const PictureJob& job_;
  std::vector<Picture> pictures_[2];  // main, sale-property
};

// A download for a round: waits at the job's checkpoint (stopped when it
// says no), then saves `url` into `path`, or only probes it when `path` is
// empty. The result goes to `out`, which must stay until the round has run.
web::PooledFetch pictureFetch(const PictureJob& job, std::string url, std::string path, SavedPicture& out);
// Runs a round on the job's pool, or one fetch after the other.
void runRound(const PictureJob& job, std::vector<web::PooledFetch>& round);

// Logs a picture that ended failed and counts it. False when the run was
// stopped.
bool reportFailedPicture(const PictureJob& job, const std::string& title, const std::string& numIid,
                         const std::string& url, const std::string& path, const std::string& cause);

}  // namespace fenlio::engine
