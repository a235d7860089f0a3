#include "engine/picture_download.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/md5.h"
#include "base/text.h"
#include "base/timetext.h"
#include "engine/description_pictures.h"

namespace fenlio::engine {

namespace {

std::string number(long long n) { return std::to_string(n); }

// One millisecond later, as clock text.
std::string nextMillisecond(const std::string& clockText) {
  long long value = 0;
  const auto [ptr, ec] = std::from_chars(clockText.data(), clockText.data() + clockText.size(), value);
  if (ec != std::errc() || ptr != clockText.data() + clockText.size()) return clockText + "1";
  return number(value + 1);
}

bool isWebAddress(const std::string& url) {
  return text::startsWith(text::toLowerAscii(url.substr(0, 8)), "http://") ||
         text::startsWith(text::toLowerAscii(url.substr(0, 8)), "https://");
}

}  // namespace

PictureNames::PictureNames(std::function<std::string()> clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return EpochTimeText(false); };
}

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

std::string mainPictureEntry(const std::string& hash, int layout, int position) {
  return hash + ":" + (layout == 4 ? "0" : "1") + ":" + number(position) + ":|;";
}

std::string propPictureEntry(const std::string& hash, int layout, const std::string& properties) {
  return hash + ":" + (layout == 4 ? "1" : "2") + ":0:" + properties + "|;";
}

bool writePictureFile(const std::string& path, std::string_view bytes) {
  static std::atomic<unsigned long> counter{0};
  const std::string temp = path + ".part" + number(static_cast<long long>(++counter));
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::remove(temp.c_str());
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

bool downloadItemPictures(ItemRecord& record, const ResponseDocument& doc, const PictureJob& job) {
  PictureNames ownNames;
  PictureNames& names = job.names ? *job.names : ownNames;
  const std::string row = number(job.rowNumber) + "/" + number(job.total);

  struct Kind {
    const char* list;
    const char* what;
    bool sale;
  };
  static const Kind kinds[2] = {
      {"item_get_response/item/item_imgs", "宝贝主图数据", false},
      {"item_get_response/item/prop_imgs", "销售属性图片数据", true},
  };
  for (const Kind& kind : kinds) {
    const std::string what = kind.what;
    if (!job.log("  开始下载 第：" + row + "  个宝贝   " + what + "！\r\n")) return false;
    const int count = doc.childCount(kind.list);
    const std::string c = number(count);
    for (int i = 1; i <= count; ++i) {
      if (!job.log("  正在下载 第：" + number(i) + "/" + c + "  张 " + what + "... \r\n")) return false;
      const std::string node = std::string(kind.list) + "/@" + number(i);
      const std::string hash = names.claim(record.title, record.num_iid);
      if (kind.sale) {
        record.picture += propPictureEntry(hash, job.layout, doc.text(node + "/properties"));
      } else {
        record.picture += mainPictureEntry(hash, job.layout, i - 1);
      }
      if (job.proceed && !job.proceed()) return false;
      // Only web addresses are fetched: an answer must not make the program
      // read local files or other schemes.
      const std::string url = doc.text(node + "/url");
      const std::string bytes = isWebAddress(url) ? job.fetch(text::utf8ToGbk(url)) : std::string();
      writePictureFile(job.folder + "/" + hash + ".tbi", bytes);
    }
    if (!job.log("  下载完毕 第：" + row + "  个宝贝   " + what + "！\r\n")) return false;
  }
  return true;
}

bool downloadPictures(ItemRecord& record, const ResponseDocument& doc, const PictureJob& job) {
  if (!downloadDescriptionPictures(record, job)) return false;
  return downloadItemPictures(record, doc, job);
}

}  // namespace fenlio::engine
