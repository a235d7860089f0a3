#include "engine/description_pictures.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/md5.h"
#include "base/text.h"
#include "engine/picture_type.h"
#include "engine/vbscript_regex.h"
#include "platform/files.h"

namespace fenlio::engine {

const char* const kDescriptionPicturePattern = "<IMG .*?\"((?:https?:)?//)(.*?)\".*?>";
const char* const kDescriptionBackgroundPattern = "background=\"\"((?:https?:)?//)(.*?)\"\"";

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
  const bool schemeless = text::startsWith(reference, "//");
  std::string out;
  std::size_t count = 0;
  std::size_t pos = 0;
  std::size_t copied = 0;
  for (;;) {
    const std::size_t hit = text::findNoCase(desc, reference, pos);
    if (hit == std::string::npos) break;
    const std::size_t end = hit + reference.size();
    if ((end < desc.size() && continuesAddress(desc[end])) || (schemeless && hit > 0 && desc[hit - 1] == ':')) {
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

DescriptionPass::DescriptionPass(ItemRecord& record, const PictureJob& job, int pass) : record_(record), job_(job) {
  static const VbRegex patterns[2] = {VbRegex(kDescriptionPicturePattern), VbRegex(kDescriptionBackgroundPattern)};
  // The matches of a pass are found once, on the description as it reads
  // when the pass begins; rewrites of the first pass show in the second.
  const auto found = patterns[pass].findAll(record.desc);
  if (found.empty()) return;
  dir_ = job.folder + "/" + descriptionFolderName(record.title, record.num_iid);
  std::error_code ec;
  if (!std::filesystem::is_directory(platform::pathFromUtf8(dir_), ec)) {
    std::filesystem::create_directory(platform::pathFromUtf8(dir_), ec);
  }
  for (const auto& m : found) {
    Match match;
    const std::string start = m.groups.size() > 0 ? text::toLowerAscii(m.groups[0]) : std::string();
    match.reference = m.groups.size() > 1 ? m.groups[1] : std::string();
    match.web = start + match.reference;
    match.skipped = job.taobaoOnly && match.reference.find("taobao") == std::string::npos;
    // An address without a scheme is fetched over https, as a browser on
    // today's https pages would.
    const std::string scheme = start == "http://" ? "http://" : "https://";
    match.probeAddress = scheme + text::replaceAll(match.reference, "amp;", "");
    match.contentAddress = (!job.taobaoOnly && containsChinese(match.reference))
                               ? scheme + percentEncodeChinese(match.reference)
                               : match.probeAddress;
    matches_.push_back(std::move(match));
  }
}

// Addresses leave the program as GBK bytes, like every other edge.
void DescriptionPass::addProbes(std::vector<web::PooledFetch>& round) {
  for (Match& m : matches_) {
    if (!m.skipped) round.push_back(pictureFetch(job_, text::utf8ToGbk(m.probeAddress), {}, m.probe));
  }
}

void DescriptionPass::addContents(std::vector<web::PooledFetch>& round) {
  for (Match& m : matches_) {
    if (m.skipped) continue;
    // Only the computed name is joined to the folder: the reference never
    // decides where a file goes.
    m.filePath = dir_ + "/" + descriptionPictureHash(m.reference) + "." + pictureType(m.probe.head);
    round.push_back(pictureFetch(job_, text::utf8ToGbk(m.contentAddress), m.filePath, m.content));
  }
}

void DescriptionPass::addRetries(std::vector<web::PooledFetch>& round) {
  if (job_.failurePolicy != 3 || job_.taobaoOnly) return;
  for (Match& m : matches_) {
    // Bytes that arrived but could not be stored are not an empty picture.
    if (m.skipped || m.content.written || m.content.writeFailed) continue;
    m.retried = true;
    round.push_back(pictureFetch(job_, text::utf8ToGbk(m.contentAddress), m.filePath, m.retry));
  }
}

bool DescriptionPass::stopped() const {
  return std::any_of(matches_.begin(), matches_.end(),
                     [](const Match& m) { return m.probe.stopped || m.content.stopped || m.retry.stopped; });
}

bool DescriptionPass::report() {
  if (stopped()) return false;
  const std::string w = number(job_.workerIndex);
  const std::string row = number(job_.rowNumber) + "/" + number(job_.total);
  const std::string c = number(static_cast<int>(matches_.size()));
  auto failed = [&](const Match& m, const std::string& cause) {
    return reportFailedPicture(job_, record_.title, record_.num_iid, m.contentAddress, m.filePath, cause);
  };
  // A reference points to the local copy only once a non-empty file was
  // written for it; an empty body is never saved as a picture.
  auto keep = [&](const Match& m, const SavedPicture& saved) {
    replaceReference(record_.desc, m.web, fileReference(m.filePath));
    if (job_.written) job_.written(m.filePath, saved.bytes, saved.md5);
  };
  int k = 0;
  for (const Match& m : matches_) {
    const std::string i = number(++k);
    if (m.skipped) {
      if (!job_.log(" 线程：" + w + "  正在下载第:" + row + " 个宝贝 描述图片 " + i + "/" + c + "  非淘宝空间图片 已跳过\r\n")) {
        return false;
      }
      continue;
    }
    if (!job_.log(" 线程：" + w + "  正在下载第:" + row + " 个宝贝 描述图片 " + i + "/" + c + "\r\n")) return false;
    const SavedPicture* content = &m.content;
    if (content->written) keep(m, *content);
    // The marketplace-space-only path has no failure policy.
    if (content->written || content->writeFailed || job_.taobaoOnly) {
      if (!content->failure.empty() && !failed(m, content->failure)) return false;
      continue;
    }

    // The picture came back empty: the failure policy decides.
    if (job_.failurePolicy == 2) {
      replaceReference(record_.desc, m.web, "");
      if (!job_.log(" 线程：" + w + "  第:" + row + " 个宝贝 描述图片 字节集为0 已经删除 " + i + "/" + c + "\r\n")) {
        return false;
      }
    } else if (job_.failurePolicy == 3 && m.retried) {
      if (!job_.log(" 线程：" + w + "  第:" + row + " 个宝贝 描述图片 字节集为0 正在重新下载 " + i + "/" + c + "\r\n")) {
        return false;
      }
      content = &m.retry;
      if (content->written) {
        keep(m, *content);
      } else if (!content->writeFailed) {
        replaceReference(record_.desc, m.web, "");
        if (!job_.log(" 线程：" + w + "  第:" + row + " 个宝贝 描述图片 字节集为0 重新下载失败===已经删除图片 " + i +
                      "/" + c + "\r\n")) {
          return false;
        }
      }
    }
    if (!content->failure.empty() && !failed(m, content->failure)) return false;
  }
  return true;
}

bool downloadDescriptionPass(ItemRecord& record, const PictureJob& job, int pass) {
  DescriptionPass p(record, job, pass);
  std::vector<web::PooledFetch> round;
  p.addProbes(round);
  runRound(job, round);
  if (p.stopped()) return false;
  p.addContents(round);
  runRound(job, round);
  if (p.stopped()) return false;
  p.addRetries(round);
  runRound(job, round);
  return p.report();
}

bool downloadDescriptionPictures(ItemRecord& record, const PictureJob& job) {
  if (!job.downloadDescription) return true;
  return downloadDescriptionPass(record, job, 0) && downloadDescriptionPass(record, job, 1);
}

}  // namespace fenlio::engine
