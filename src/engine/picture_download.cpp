#include "engine/picture_download.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/filesys.h"
#include "base/md5.h"
#include "base/text.h"
#include "base/timetext.h"
#include "engine/description_pictures.h"
#include "platform/files.h"
#include "platform/process.h"
#include "web/fetcher.h"

namespace fenlio::engine {

namespace {

std::string number(long long n) { return std::to_string(n); }

// One millisecond later, as clock text.
std::string nextMillisecond(const std::string& clockText) {
  long long value = 0;
  const auto [ptr, ec] = std::from_chars(clockText.data(), clockText.data() + clockText.size(), value);
  // Text that is not wholly a number, or is too large for one, gets a "1" appended. It still
  // changes that way, which the loop in claim needs to reach a new hash.
  if (ec != std::errc() || ptr != clockText.data() + clockText.size()) return clockText + "1";
  return number(value + 1);
}

bool isWebAddress(const std::string& url) {
  return text::startsWith(text::toLowerAscii(url.substr(0, 8)), "http://") ||
         text::startsWith(text::toLowerAscii(url.substr(0, 8)), "https://");
}

}  // namespace

PictureNames::PictureNames(std::function<std::string()> clock) : clock_(std::move(clock)) {
  // Calling an empty std::function throws, so a missing clock is replaced here once.
  if (!clock_) clock_ = [] { return EpochTimeText(false); };
}

// The name is the MD5 of clock text, title and id. Two pictures of one item named in the same
// millisecond would hash alike, so a hash already given moves the clock text on by one and tries
// again. The clock is read and the text converted before the lock, which then covers only the
// search for a free name.
std::string PictureNames::claim(std::string_view title, std::string_view numIid) {
  std::string clockText = clock_();
  const std::string rest = text::utf8ToGbk(std::string(title) + std::string(numIid));
  std::lock_guard lock(mutex_);
  for (;;) {
    std::string hash = md5HexLower(clockText + rest);
    if (given_.insert(hash).second) return hash;
    clockText = nextMillisecond(clockText);
  }
}

// Marks a name as taken, so that claim steps past it; reserving one twice changes nothing.
void PictureNames::reserve(const std::string& hash) {
  std::lock_guard lock(mutex_);
  given_.insert(hash);
}

// Hash H at position 0 gives "H:1:0:|;" in layout 5 and "H:0:0:|;" in layout 4.
std::string mainPictureEntry(const std::string& hash, int layout, int position) {
  return hash + ":" + (layout == 4 ? "0" : "1") + ":" + number(position) + ":|;";
}

// The position is fixed at 0, and the properties stand before the bar: H with 1:2 gives
// "H:2:0:1:2|;" in layout 5.
std::string propPictureEntry(const std::string& hash, int layout, const std::string& properties) {
  return hash + ":" + (layout == 4 ? "1" : "2") + ":0:" + properties + "|;";
}

namespace {

// "<path>.part<pid>_<n>": a later run can tell a leftover of a killed run
// (its process is gone) from one a live run is still writing.
std::string temporaryName(const std::string& path) {
  static std::atomic<unsigned long> counter{0};
  return path + ".part" + number(static_cast<long long>(platform::processId())) + "_" + number(static_cast<long long>(++counter));
}

}  // namespace

bool writePictureFile(const std::string& path, std::string_view bytes) {
  const std::string temp = temporaryName(path);
  {
    auto out = platform::File::open(temp, platform::File::Open::CreateNew);
    if (!out) return false;
    const int wrote = out->write(bytes);
    if (out->close() != 0 || wrote != 0) {
      platform::removeFile(temp);
      return false;
    }
  }
  if (platform::replaceFile(temp, path) != 0) {
    platform::removeFile(temp);
    return false;
  }
  return true;
}

// Adapts a function that returns whole bodies to the piecewise interface: the sink gets the body
// in one call. An empty body skips the sink and counts as complete, which leaves savePicture to
// report it as empty. Since `get` tells no status, 200 is assumed.
PictureFetch wholeBodyFetch(std::function<std::string(const std::string& url)> get) {
  return [get = std::move(get)](const std::string& url, const PictureSink& sink) {
    const std::string body = get(url);
    PictureFetchResult result;
    result.complete = body.empty() || sink(body);
    result.status = 200;
    if (!result.complete) result.cause = "已停止";
    return result;
  };
}

namespace {

// Status 0 is treated like a 2xx one, as no problem; 404 gives "HTTP 404".
std::string statusProblem(long status) {
  if (status == 0 || (status >= 200 && status < 300)) return {};
  return "HTTP " + number(status);
}

// Runs the job's fetch with a sink that also watches for Stop.
PictureFetchResult fetchWithStop(const PictureJob& job, const std::string& url, bool& stopped,
                                 const std::function<bool(std::string_view)>& take) {
  stopped = false;
  PictureFetchResult result = job.fetch(url, [&](std::string_view piece) {
    if (job.stopped && job.stopped()) {
      stopped = true;
      return false;
    }
    return take(piece);
  });
  // The sink looks for a stop only when a piece arrives. This second look catches one during a
  // fetch that delivered nothing, or after the last piece, so even a complete body then counts as
  // stopped.
  if (job.stopped && job.stopped()) stopped = true;
  return result;
}

}  // namespace

SavedPicture savePicture(const PictureJob& job, const std::string& url, const std::string& path) {
  SavedPicture saved;
  if (job.beforeWrite && !job.beforeWrite(path)) {
    saved.stopped = true;
    return saved;
  }
  const std::string temp = temporaryName(path);
  int openError = 0;
  auto out = platform::File::open(temp, platform::File::Open::CreateNew, &openError);
  if (!out) {
    saved.writeFailed = true;
    saved.failure = "写入失败：" + files::errnoDetail(openError);
    return saved;
  }
  int writeError = 0;
  Md5 digest;
  const PictureFetchResult result = fetchWithStop(job, url, saved.stopped, [&](std::string_view piece) {
    if (const int err = out->write(piece); err != 0) {
      writeError = err;
      return false;
    }
    saved.bytes += piece.size();
    digest.add(piece);
    return true;
  });
  if (const int closed = out->close(); closed != 0 && writeError == 0) writeError = closed;
  if (saved.stopped) {
    platform::removeFile(temp);
    return saved;
  }
  if (writeError != 0) {
    saved.writeFailed = true;
    saved.failure = "写入失败：" + files::errnoDetail(writeError);
  } else if (!result.complete) {
    saved.failure = result.cause.empty() ? std::string("下载失败") : result.cause;
  } else if (saved.bytes == 0) {
    saved.failure = statusProblem(result.status).empty() ? "内容为空" : statusProblem(result.status) + "，内容为空";
  }
  if (!saved.failure.empty()) {
    platform::removeFile(temp);
    return saved;
  }
  if (const int moved = platform::replaceFile(temp, path); moved != 0) {
    platform::removeFile(temp);
    saved.writeFailed = true;
    saved.failure = "写入失败：" + files::errnoDetail(moved);
    return saved;
  }
  saved.written = true;
  saved.md5 = digest.hexLower();
  // The bytes are kept as they came, but an error page is no picture.
  saved.failure = statusProblem(result.status);
  return saved;
}

// Keeps the first `count` bytes whatever the piece sizes: with a count of 8, pieces of 5 and 10
// bytes give 5 and then 3. The sink goes on accepting after that, so `bytes` counts all that
// arrived.
SavedPicture probePicture(const PictureJob& job, const std::string& url, std::size_t count) {
  SavedPicture probe;
  const PictureFetchResult result = fetchWithStop(job, url, probe.stopped, [&](std::string_view piece) {
    if (probe.head.size() < count) probe.head.append(piece.substr(0, count - probe.head.size()));
    probe.bytes += piece.size();
    return true;
  });
  if (!result.complete) probe.failure = result.cause;
  return probe;
}

bool reportFailedPicture(const PictureJob& job, const std::string& title, const std::string& numIid,
                         const std::string& url, const std::string& path, const std::string& cause) {
  if (job.failedPictures != nullptr) ++*job.failedPictures;
  if (job.failed) job.failed(url, path, cause);
  return job.log("  图片下载失败！第：" + number(job.rowNumber) + "/" + number(job.total) + " 个宝贝 " + title +
                 "（ID " + numIid + "）  地址：" + url + "  原因：" + cause + "\r\n");
}

// The fetch holds `job` and `out` by reference. Both must live until the round has run, and the
// container holding `out` must not grow in between. An empty path asks for a probe, any other for
// a saved file.
web::PooledFetch pictureFetch(const PictureJob& job, std::string url, std::string path, SavedPicture& out) {
  web::PooledFetch f;
  // The host is read before the address is moved into the closure.
  f.host = text::toLowerAscii(web::urlHost(url));
  f.run = [&job, url = std::move(url), path = std::move(path), &out] {
    // Asked when the fetch starts, not when it is queued, so fetches still waiting at a stop end
    // without a request.
    if (job.proceed && !job.proceed()) {
      out.stopped = true;
      return;
    }
    out = path.empty() ? probePicture(job, url) : savePicture(job, url, path);
  };
  return f;
}

void runRound(const PictureJob& job, std::vector<web::PooledFetch>& round) {
  web::runFetches(job.pool, round);
  // The results live with the objects that queued the fetches, so the list can be emptied and used
  // for the next round.
  round.clear();
}

ItemPictures::ItemPictures(ItemRecord& record, const ResponseDocument& doc, const PictureJob& job)
    : record_(record), job_(job) {
  static const char* const lists[2] = {"item_get_response/item/item_imgs", "item_get_response/item/prop_imgs"};
  // Without shared names, hashes are kept distinct only within this item.
  PictureNames ownNames;
  PictureNames& names = job.names ? *job.names : ownNames;
  for (int kind = 0; kind < 2; ++kind) {
    const int count = doc.childCount(lists[kind]);
    for (int i = 1; i <= count; ++i) {
      // Nodes count from 1 but positions in the entry from 0, so the first main picture gets
      // position 0.
      const std::string node = std::string(lists[kind]) + "/@" + number(i);
      // Named just before the round goes out; the run's names never repeat.
      const std::string hash = names.claim(record.title, record.num_iid);
      if (kind == 1) {
        record.picture += propPictureEntry(hash, job.layout, doc.text(node + "/properties"));
      } else {
        record.picture += mainPictureEntry(hash, job.layout, i - 1);
      }
      // Both lists are filled completely here, before addFetches hands out references to their
      // elements.
      pictures_[kind].push_back({doc.text(node + "/url"), job.folder + "/" + hash + ".tbi", {}});
    }
  }
}

void ItemPictures::addFetches(std::vector<web::PooledFetch>& round) {
  for (auto& list : pictures_) {
    for (Picture& p : list) {
      // Only web addresses are fetched: an answer must not make the program
      // read local files or other schemes.
      if (isWebAddress(p.url)) {
        round.push_back(pictureFetch(job_, text::utf8ToGbk(p.url), p.path, p.saved));
      } else {
        // Nothing is queued for such an address; report finds it unwritten and puts an empty file
        // in its place.
        p.saved.failure = p.url.empty() ? "没有图片地址" : "不是网页地址";
      }
    }
  }
}

bool ItemPictures::stopped() const {
  for (const auto& list : pictures_) {
    for (const Picture& p : list) {
      if (p.saved.stopped) return true;
    }
  }
  return false;
}

bool ItemPictures::report() {
  if (stopped()) return false;
  const std::string row = number(job_.rowNumber) + "/" + number(job_.total);
  static const char* const what[2] = {"宝贝主图数据", "销售属性图片数据"};
  for (int kind = 0; kind < 2; ++kind) {
    const std::string w = what[kind];
    if (!job_.log("  开始下载 第：" + row + "  个宝贝   " + w + "！\r\n")) return false;
    const std::string c = number(static_cast<long long>(pictures_[kind].size()));
    int i = 0;
    for (Picture& p : pictures_[kind]) {
      if (!job_.log("  正在下载 第：" + number(++i) + "/" + c + "  张 " + w + "... \r\n")) return false;
      SavedPicture& saved = p.saved;
      if (saved.written) {
        if (job_.written) job_.written(p.path, saved.bytes, saved.md5);
      } else {
        // The picture column lists it all the same: an empty file stands for it.
        if (job_.beforeWrite && !job_.beforeWrite(p.path)) return false;
        if (!writePictureFile(p.path, {})) {
          saved.failure += "；空文件也写不成：" + p.path;
        } else if (job_.written) {
          job_.written(p.path, 0, md5HexLower({}));
        }
      }
      if (!saved.failure.empty() &&
          !reportFailedPicture(job_, record_.title, record_.num_iid, p.url, p.path, saved.failure)) {
        return false;
      }
    }
    if (!job_.log("  下载完毕 第：" + row + "  个宝贝   " + w + "！\r\n")) return false;
  }
  return true;
}

bool downloadItemPictures(ItemRecord& record, const ResponseDocument& doc, const PictureJob& job) {
  ItemPictures pictures(record, doc, job);
  std::vector<web::PooledFetch> round;
  pictures.addFetches(round);
  runRound(job, round);
  return pictures.report();
}

bool downloadPictures(ItemRecord& record, const ResponseDocument& doc, const PictureJob& job) {
  if (!job.downloadDescription) return downloadItemPictures(record, doc, job);
  // Round trips, not requests, make an item slow: the main and sale-property
  // pictures go out with the first pass's type probes, then come that pass's
  // contents and second tries. The second pass reads the description as the
  // first left it, so it follows after.
  DescriptionPass elements(record, job, 0);
  ItemPictures pictures(record, doc, job);
  std::vector<web::PooledFetch> round;
  elements.addProbes(round);
  pictures.addFetches(round);
  runRound(job, round);
  if (elements.stopped() || pictures.stopped()) return false;
  // The contents need a round of their own because each file's extension is taken from the bytes
  // its probe brought.
  elements.addContents(round);
  runRound(job, round);
  // Only the description pass has fetches after the first round, so only it can show a new stop
  // here.
  if (elements.stopped()) return false;
  elements.addRetries(round);
  runRound(job, round);
  if (!elements.report()) return false;
  if (!downloadDescriptionPass(record, job, 1)) return false;
  // These pictures were fetched in the first round, but their log lines and empty files come last,
  // after both description passes. A stop in either pass returns earlier and leaves them
  // unreported.
  return pictures.report();
}

}  // namespace fenlio::engine
