#include "engine/description_pictures.h"

#include <filesystem>
#include <system_error>

#include "base/md5.h"
#include "base/text.h"
#include "engine/picture_type.h"
#include "engine/vbscript_regex.h"

namespace fenlio::engine {

const char* const kDescriptionPicturePattern = "<IMG .*?\"http://(.*?)\".*?>";
const char* const kDescriptionBackgroundPattern = "background=\"\"http://(.*?)\"\"";

namespace {

// Folder names stay well under the 255-byte limit of common file systems,
// leaving room for the rest of the path.
constexpr std::size_t kMaxFolderNameBytes = 180;

std::string cleanName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) continue;
    if (ch == '/' || ch == '\\' || ch == '.' || ch == '%' || ch == ' ' || ch == ':') continue;
    // The name goes into a reference inside a quoted package field, where a
    // quotation mark would end the field.
    if (ch == '"') continue;
    out += ch;
  }
  if (out.size() > kMaxFolderNameBytes) {
    std::size_t cut = kMaxFolderNameBytes;
    // Back up to the start of a UTF-8 character.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

bool continuesAddress(char ch) {
  switch (ch) {
    case '"':
    case '\'':
    case '<':
    case '>':
    case ')':
    case ' ':
    case '\t':
    case '\r':
    case '\n':
      return false;
    default:
      return true;
  }
}

std::string number(int n) { return std::to_string(n); }

}  // namespace

std::string descriptionFolderName(std::string_view title, std::string_view numIid) {
  std::string name = cleanName(title);
  if (!name.empty()) return name;
  name = cleanName(numIid);
  return name.empty() ? std::string(1, '_') : name;
}

std::string descriptionPictureHash(std::string_view reference) {
  return md5HexLower(text::utf8ToGbk(reference)).substr(8, 16);
}

bool containsChinese(std::string_view text) {
  static const VbRegex chinese("([\\u4e00-\\u9fa5])");
  return chinese.test(text);
}

std::string percentEncodeChinese(std::string_view text) {
  static const VbRegex chinese("([\\u4e00-\\u9fa5])");
  const auto matches = chinese.findAll(text);
  if (matches.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size() * 2);
  std::size_t pos = 0;
  for (const auto& m : matches) {
    out.append(text.substr(pos, m.position - pos));
    out += '%';
    const std::string gbk = text::utf8ToGbk(m.value);
    const std::string hex = text::hexUpper(gbk);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      if (i > 0) out += '%';
      out.append(hex, i, 2);
    }
    pos = m.position + m.value.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string fileReference(const std::string& path) {
  // A quotation mark would end the quoted package field and the element's
  // attribute it stands in; in a file URL it is written "%22".
  const std::string escaped = text::replaceAll(path, "\"", "%22");
  if (!escaped.empty() && escaped[0] == '/') return "file://" + escaped;
  return "file:///" + escaped;
}

std::size_t replaceReference(std::string& desc, std::string_view reference, std::string_view with) {
  if (reference.empty()) return 0;
  std::string out;
  std::size_t count = 0;
  std::size_t pos = 0;
  std::size_t copied = 0;
  for (;;) {
    const std::size_t hit = text::findNoCase(desc, reference, pos);
    if (hit == std::string::npos) break;
    const std::size_t end = hit + reference.size();
    if (end < desc.size() && continuesAddress(desc[end])) {
      pos = hit + 1;
      continue;
    }
    out.append(desc, copied, hit - copied);
    out.append(with);
    copied = end;
    pos = end;
    ++count;
  }
  if (count == 0) return 0;
  out.append(desc, copied, std::string::npos);
  desc = std::move(out);
  return count;
}

bool downloadDescriptionPictures(ItemRecord& record, const PictureJob& job) {
  if (!job.downloadDescription) return true;
  static const VbRegex passes[2] = {VbRegex(kDescriptionPicturePattern), VbRegex(kDescriptionBackgroundPattern)};
  const std::string w = number(job.workerIndex);
  const std::string row = number(job.rowNumber) + "/" + number(job.total);
  auto proceed = [&job] { return !job.proceed || job.proceed(); };
  // Addresses leave the program as GBK bytes, like every other edge.
  auto fetchInto = [&](const std::string& address, const std::string& path) {
    if (!proceed()) {
      SavedPicture stopped;
      stopped.stopped = true;
      return stopped;
    }
    return savePicture(job, text::utf8ToGbk(address), path);
  };
  auto failed = [&](const std::string& address, const std::string& cause) {
    return reportFailedPicture(job, record.title, record.num_iid, address, cause);
  };

  std::string folderName;
  for (const VbRegex& pattern : passes) {
    // The matches of a pass are found once, on the description as it reads
    // when the pass begins; rewrites of the first pass show in the second.
    const auto matches = pattern.findAll(record.desc);
    if (matches.empty()) continue;
    if (folderName.empty()) folderName = descriptionFolderName(record.title, record.num_iid);
    const std::string dir = job.folder + "/" + folderName;
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) std::filesystem::create_directory(dir, ec);

    const std::string c = number(static_cast<int>(matches.size()));
    for (std::size_t k = 0; k < matches.size(); ++k) {
      const std::string i = number(static_cast<int>(k + 1));
      const std::string reference = matches[k].groups.empty() ? std::string() : matches[k].groups[0];
      const std::string webReference = "http://" + reference;
      if (job.taobaoOnly && reference.find("taobao") == std::string::npos) {
        if (!job.log(" 线程：" + w + "  正在下载第:" + row + " 个宝贝 描述图片 " + i + "/" + c +
                     "  非淘宝空间图片 已跳过\r\n")) {
          return false;
        }
        continue;
      }
      if (!job.log(" 线程：" + w + "  正在下载第:" + row + " 个宝贝 描述图片 " + i + "/" + c + "\r\n")) return false;
      const std::string h = descriptionPictureHash(reference);
      const std::string probeAddress = "http://" + text::replaceAll(reference, "amp;", "");
      if (!proceed()) return false;
      const SavedPicture probe = probePicture(job, text::utf8ToGbk(probeAddress));
      if (probe.stopped) return false;
      // Only the computed name is joined to the folder: the reference never
      // decides where a file goes.
      const std::string filePath = dir + "/" + h + "." + pictureType(probe.head);
      const std::string contentAddress =
          (!job.taobaoOnly && containsChinese(reference)) ? "http://" + percentEncodeChinese(reference) : probeAddress;
      // A reference points to the local copy only once a non-empty file was
      // written for it; an empty body is never saved as a picture.
      SavedPicture content = fetchInto(contentAddress, filePath);
      if (content.stopped) return false;
      if (content.written) replaceReference(record.desc, webReference, fileReference(filePath));
      // Bytes that arrived but could not be stored are not an empty picture,
      // and the marketplace-space-only path has no failure policy.
      if (content.written || content.writeFailed || job.taobaoOnly) {
        if (!content.failure.empty() && !failed(contentAddress, content.failure)) return false;
        continue;
      }

      // The picture came back empty: the failure policy decides.
      if (job.failurePolicy == 2) {
        replaceReference(record.desc, webReference, "");
        if (!job.log(" 线程：" + w + "  第:" + row + " 个宝贝 描述图片 字节集为0 已经删除 " + i + "/" + c + "\r\n")) {
          return false;
        }
      } else if (job.failurePolicy == 3) {
        if (!job.log(" 线程：" + w + "  第:" + row + " 个宝贝 描述图片 字节集为0 正在重新下载 " + i + "/" + c +
                     "\r\n")) {
          return false;
        }
        content = fetchInto(contentAddress, filePath);
        if (content.stopped) return false;
        if (content.written) {
          replaceReference(record.desc, webReference, fileReference(filePath));
        } else if (!content.writeFailed) {
          replaceReference(record.desc, webReference, "");
          if (!job.log(" 线程：" + w + "  第:" + row + " 个宝贝 描述图片 字节集为0 重新下载失败===已经删除图片 " + i +
                       "/" + c + "\r\n")) {
            return false;
          }
        }
      }
      if (!content.failure.empty() && !failed(contentAddress, content.failure)) return false;
    }
  }
  return true;
}

}  // namespace fenlio::engine
