#include "run/run_journal.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "base/filesys.h"
#include "base/md5.h"
#include "base/text.h"
#include "platform/process.h"
#include "engine/description_pictures.h"
#include "run/csv_row.h"
#include "run/package_place.h"

#ifndef FENLIO_VERSION
#error "FENLIO_VERSION must name the program version"
#endif

namespace fenlio::engine {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMagic = "fenlio-run-journal";
constexpr std::string_view kFormatVersion = "2";
constexpr std::size_t kPrefixBytes = 47;  // "FJR" KIND " " 8 hex " " 32 hex "\n"
constexpr char kHeader = 'H';
constexpr char kRow = 'R';
constexpr char kIntent = 'P';
constexpr std::size_t kMaxHeaderFields = 200;
constexpr std::size_t kRowFieldsBeforeFiles = 9;
constexpr std::size_t kFieldsPerFile = 3;  // path, size, MD5
// A test asks the writer to stop inside a row record and kill the process,
// as a crash in the middle of an append would: the value is how many rows
// are written whole first.
constexpr const char* kTearVariable = "FENLIO_TEST_JOURNAL_TEAR";

std::string number(std::uint64_t n) { return std::to_string(n); }

void appendField(std::string& out, std::string_view value) {
  out += number(value.size());
  out += ':';
  out.append(value);
}

bool isLowerHex(std::string_view s, std::size_t length) {
  if (s.size() != length) return false;
  for (const char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool isValidUtf8(std::string_view s) { return text::repairUtf8(s) == s; }

// GBK that reads back without a broken byte (the converter gives U+FFFD for
// each, and GBK itself holds no U+FFFD).
bool isValidGbk(std::string_view s, std::string* utf8) {
  *utf8 = text::gbkToUtf8(s);
  return utf8->find("\xEF\xBF\xBD") == std::string::npos;
}

// Decimal digits only, without leading zeros: a number has one spelling,
// so a record read back is the record that was written.
template <typename Int>
bool parseNumber(std::string_view s, Int& value) {
  if (s.empty() || s.size() > 19 || (s.size() > 1 && s[0] == '0') || s[0] < '0' || s[0] > '9') return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size();
}

// The fields of a payload; false when the payload is not a whole number of
// well-formed fields or has more than `maxFields`.
bool splitFields(std::string_view payload, std::vector<std::string_view>& fields, std::size_t maxFields) {
  fields.clear();
  std::size_t pos = 0;
  while (pos < payload.size()) {
    if (fields.size() >= maxFields) return false;
    const std::size_t colon = payload.find(':', pos);
    if (colon == std::string_view::npos || colon == pos || colon - pos > 10) return false;
    std::uint64_t length = 0;
    if (!parseNumber(payload.substr(pos, colon - pos), length)) return false;
    if (length > payload.size() - colon - 1) return false;
    fields.push_back(payload.substr(colon + 1, static_cast<std::size_t>(length)));
    pos = colon + 1 + static_cast<std::size_t>(length);
  }
  return true;
}


struct RowColumns {
  std::size_t count, desc, picture;
  std::vector<std::size_t> ids;
};
const RowColumns& columnsOf(int layout) {
  static const RowColumns four{46, 24, 35, {43, 44}};
  static const RowColumns five{48, 20, 28, {36}};
  return layout == 4 ? four : five;
}

// Why a row record cannot stand for a copied item; nothing when it can.
std::optional<std::string> rowProblem(const JournalRow& row, int layout, const std::string& pictureFolder,
                                      const JournalLimits& limits) {
  if (row.id.empty()) return "没有ID";
  for (const std::string* s : {&row.id, &row.name, &row.price, &row.address, &row.lost}) {
    if (!isValidUtf8(*s)) return "文字不是有效的UTF-8";
  }
  if (!isLowerHex(row.settingsDigest, 32)) return "设置摘要无效";
  if (row.files.size() > limits.maxFilesPerRow) return "图片太多";
  std::set<std::string> files;
  for (const JournalFile& f : row.files) {
    if (!isJournalPicturePath(f.path)) return "图片路径无效";
    if (!files.insert(f.path).second) return "图片重复";
  }
  std::string utf8;
  if (!isValidGbk(row.packageRow, &utf8)) return "数据包行不是有效的GBK";
  std::vector<std::string> fields;
  const RowColumns& columns = columnsOf(layout);
  if (!splitCsvRow(utf8, fields) || fields.size() != columns.count) {
    return "数据包行不是" + number(columns.count) + "列";
  }
  if (fields[0].empty()) return "数据包行没有标题";
  for (const std::size_t id : columns.ids) {
    if (fields[id] != row.id) return "数据包行的ID与记录不符";
  }
  // Every ".tbi" entry of the picture column begins the column or follows
  // "|;": its file must be one the row wrote.
  const std::string& pictures = fields[columns.picture];
  for (std::size_t at = 0; at < pictures.size();) {
    const std::string_view rest = std::string_view(pictures).substr(at);
    if (rest.size() > 32 && rest[32] == ':' && isLowerHex(rest.substr(0, 32), 32) &&
        files.count(std::string(rest.substr(0, 32)) + ".tbi") == 0) {
      return "数据包行提到的图片不在记录中";
    }
    const std::size_t next = pictures.find("|;", at);
    if (next == std::string::npos) break;
    at = next + 2;
  }
  // So must every description reference into the picture folder. A folder
  // name can hold almost any character of the title, so a reference is
  // matched against the row's own files rather than cut at some mark; the
  // character after it must not continue a file name.
  const std::string prefix = fileReference(pictureFolder + "/");
  const std::string& desc = fields[columns.desc];
  const auto continuesName = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '/';
  };
  for (std::size_t at = desc.find(prefix); at != std::string::npos; at = desc.find(prefix, at + 1)) {
    const std::size_t begin = at + prefix.size();
    bool known = false;
    for (const std::string& file : files) {
      const std::size_t end = begin + file.size();
      if (file.find('/') != std::string::npos && desc.compare(begin, file.size(), file) == 0 &&
          (end == desc.size() || !continuesName(desc[end]))) {
        known = true;
        break;
      }
    }
    if (!known) return "描述中的图片不在记录中";
  }
  return std::nullopt;
}

std::optional<JournalRow> decodeRow(const std::vector<std::string_view>& f, const JournalLimits& limits) {
  if (f.size() < kRowFieldsBeforeFiles) return std::nullopt;
  JournalRow row;
  row.id = f[0];
  row.name = f[1];
  row.price = f[2];
  row.address = f[3];
  row.settingsDigest = f[4];
  row.packageRow = f[5];
  row.lost = f[6];
  std::uint32_t failed = 0;
  std::uint64_t count = 0;
  if (!parseNumber(f[7], failed) || failed > 1000000 || !parseNumber(f[8], count)) return std::nullopt;
  if (count > limits.maxFilesPerRow || f.size() != kRowFieldsBeforeFiles + kFieldsPerFile * count) return std::nullopt;
  row.failedPictures = static_cast<int>(failed);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kRowFieldsBeforeFiles + kFieldsPerFile * i;
    JournalFile file;
    file.path = f[at];
    if (!parseNumber(f[at + 1], file.size) || !isLowerHex(f[at + 2], 32)) return std::nullopt;
    file.md5 = f[at + 2];
    row.files.push_back(std::move(file));
  }
  return row;
}

// A text from a journal, fit for a log line.
std::string shown(std::string_view s) { return text::repairUtf8(s.substr(0, 64)); }

// Reads the records of a journal one by one.
class RecordReader {
 public:
  enum class Status { Ok, End, Torn, Damaged };
  RecordReader(std::istream& in, std::uint64_t size, const JournalLimits& limits)
      : in_(in), size_(size), limits_(limits) {}

  Status next(char& kind, std::string& payload) {
    if (offset_ >= size_) return Status::End;
    char prefix[kPrefixBytes];
    in_.read(prefix, kPrefixBytes);
    if (static_cast<std::size_t>(in_.gcount()) < kPrefixBytes || size_ - offset_ < kPrefixBytes) return Status::Torn;
    const std::string_view p(prefix, kPrefixBytes);
    kind = p[3];
    if (p.substr(0, 3) != "FJR" || (kind != kHeader && kind != kRow && kind != kIntent) || p[4] != ' ' ||
        p[13] != ' ' || p[46] != '\n' || !isLowerHex(p.substr(5, 8), 8) || !isLowerHex(p.substr(14, 32), 32)) {
      return Status::Damaged;
    }
    std::uint32_t length = 0;
    std::from_chars(p.data() + 5, p.data() + 13, length, 16);
    if (length > limits_.maxRecordBytes) return Status::Damaged;
    if (static_cast<std::uint64_t>(length) + 1 > size_ - offset_ - kPrefixBytes) return Status::Torn;
    payload.resize(static_cast<std::size_t>(length) + 1);
    in_.read(payload.data(), static_cast<std::streamsize>(payload.size()));
    if (static_cast<std::size_t>(in_.gcount()) < payload.size()) return Status::Torn;
    if (payload.back() != '\n') return Status::Damaged;
    payload.pop_back();
    if (md5HexLower(std::string(1, kind) + payload) != p.substr(14, 32)) return Status::Damaged;
    offset_ += kPrefixBytes + length + 1;
    return Status::Ok;
  }
  std::uint64_t offset() const { return offset_; }

 private:
  std::istream& in_;
  const std::uint64_t size_;
  const JournalLimits& limits_;
  std::uint64_t offset_ = 0;
};

std::string settingValue(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& key) {
  for (const auto& [k, v] : fields) {
    if (k == key) return v;
  }
  return {};
}

std::string identity(std::string_view id, std::string_view name, std::string_view price, std::string_view address) {
  std::string key;
  for (const std::string_view part : {id, name, price, address}) appendField(key, part);
  return key;
}

// Why a picture of a journal row cannot be taken as it is; nothing when it
// stands on disk as written.
std::optional<std::string> pictureProblem(const std::string& path, const JournalFile& written) {
  const platform::FileStatus st = platform::fileStatus(path, false);
  if (st.kind == platform::FileKind::Missing) return st.error == ENOENT ? "已不存在" : files::describeErrno(st.error);
  if (st.kind != platform::FileKind::Regular) return "不是普通文件";
  if (st.size != written.size) return "大小已改变";
  // Bytes changed in place keep the size.
  const std::optional<std::string> md5 = md5HexLowerOfFile(path);
  if (!md5) return "无法读取";
  if (*md5 != written.md5) return "内容已改变";
  return std::nullopt;
}

// Everything a journal means for a run: the state, what it holds, the rows
// taken and the pictures no taken row names.
struct Assessment {
  JournalState state;
  JournalContents contents;
  std::vector<RunJournal::Reused> reused;
  std::set<std::string> leftovers;
};

Assessment assess(const RunJournal::Options& o, const std::vector<ItemRow>& rows) {
  Assessment a;
  JournalState& s = a.state;
  s.path = o.path;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(platform::pathFromUtf8(o.path), ec))) return a;
  a.contents = readJournalFile(o.path, o.limits);
  const JournalContents& c = a.contents;
  s.kind = JournalState::Kind::Unusable;
  s.problem = c.problem;
  s.cause = c.cause;
  s.ignoredBytes = c.ignoredBytes;
  s.notes = c.notes;
  if (c.problem == JournalProblem::OtherFormat) s.journalVersion = c.formatVersion;
  if (c.problem == JournalProblem::OtherProgram) s.journalVersion = c.programVersion;
  if (c.problem == JournalProblem::Unreadable || c.problem == JournalProblem::NotAJournal ||
      c.problem == JournalProblem::OtherFormat || c.problem == JournalProblem::TooLarge) {
    return a;
  }

  // A picture folder reached another way (through a link) is the same one:
  // its rows and pictures are this run's to take up.
  JournalSettings asThere = o.settings;
  const std::string folderThere = settingValue(c.settings, "pictureFolder");
  if (!folderThere.empty() && sameFolder(folderThere, o.settings.pictureFolder)) asThere.pictureFolder = folderThere;
  const auto now = asThere.fields();
  for (const auto& [key, value] : now) {
    bool found = false;
    for (const auto& [k, v] : c.settings) found = found || k == key;
    const std::string was = settingValue(c.settings, key);
    if (!found || was != value) s.differences.push_back({key, found ? was : "（无）", value});
  }
  for (const auto& [key, value] : c.settings) {
    bool known = false;
    for (const auto& [k, v] : now) known = known || k == key;
    if (!known) s.differences.push_back({key, value, "（无）"});
  }
  if (s.problem == JournalProblem::None && !s.differences.empty()) s.problem = JournalProblem::OtherSettings;

  // Each journal row takes the first list row of its identity not taken yet,
  // so an item listed twice and copied twice is found twice.
  std::map<std::string, std::deque<std::size_t>> unmatched;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    unmatched[identity(rows[i].id, rows[i].name, rows[i].price, rows[i].address)].push_back(i);
  }
  const std::string digest = o.settings.digest();
  const std::string digestThere = asThere.digest();
  std::set<std::string> named;
  for (const JournalRow& row : c.rows) {
    ++s.provenRows;
    const std::string item = "  断点记录中的宝贝 " + shown(row.id) + " " + shown(row.name);
    auto it = unmatched.find(identity(row.id, row.name, row.price, row.address));
    if (it == unmatched.end() || it->second.empty()) {
      ++s.notInList;
      s.notes.push_back(item + " 不在宝贝列表中，已忽略\r\n");
      continue;
    }
    const std::size_t index = it->second.front();
    it->second.pop_front();
    ++s.inList;
    if (row.settingsDigest != digest && row.settingsDigest != digestThere) {
      ++s.otherSettings;
      s.notes.push_back(item + " 是在其他设置下复制的，将重新下载\r\n");
      continue;
    }
    std::optional<std::string> gone;
    for (const JournalFile& f : row.files) {
      const std::string path = o.settings.pictureFolder + "/" + f.path;
      if (auto problem = pictureProblem(path, f)) {
        gone = "的图片 " + path + " " + *problem;
        break;
      }
    }
    if (gone) {
      ++s.picturesGone;
      s.notes.push_back(item + *gone + "，将重新下载\r\n");
      continue;
    }
    ++s.reusable;
    for (const JournalFile& f : row.files) named.insert(f.path);
    a.reused.push_back({rows[index].key, row});
  }
  for (const JournalRow& row : c.rows) {
    for (const JournalFile& f : row.files) {
      if (named.count(f.path) == 0) a.leftovers.insert(f.path);
    }
  }
  for (const std::string& intent : c.intents) {
    if (named.count(intent) == 0) a.leftovers.insert(intent);
  }
  if (s.problem == JournalProblem::None && s.provenRows > 0 && s.inList == 0) {
    s.problem = JournalProblem::NothingInList;
  }
  if (s.problem == JournalProblem::None) s.kind = JournalState::Kind::Usable;
  return a;
}

void syncDirectoryOf(const std::string& path) {
  platform::flushFolder(platform::utf8FromPath(platform::pathFromUtf8(path).parent_path()));
}

}  // namespace

std::string journalPathFor(const std::string& packagePath) { return packagePath + ".journal"; }

JournalSettings JournalSettings::of(const MappingSettings& mapping, const PictureJob& pictures,
                                    const std::string& itemHost, const std::string& mallItemHost) {
  JournalSettings s;
  s.layout = mapping.layout;
  s.priceAdjust = mapping.priceAdjust;
  s.percentage = mapping.percentage;
  s.unifiedStock = mapping.unifiedStock;
  s.stock = mapping.stock;
  s.replacements = mapping.replacements;
  s.downloadDescription = pictures.downloadDescription;
  s.taobaoOnly = pictures.taobaoOnly;
  s.failurePolicy = pictures.failurePolicy;
  s.itemHost = itemHost;
  s.mallItemHost = mallItemHost;
  s.pictureFolder = pictures.folder;
  s.priceRules = mapping.rules.price.fingerprint();
  s.wordRules = mapping.rules.words.fingerprint();
  return s;
}

std::vector<std::pair<std::string, std::string>> JournalSettings::fields() const {
  const auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
  const bool description = downloadDescription;
  const bool onlyTaobao = description && taobaoOnly;
  // The failure policy acts only on description pictures fetched outside the
  // marketplace-only path; any value but 2 and 3 acts as 1.
  const int policy = (!description || onlyTaobao || (failurePolicy != 2 && failurePolicy != 3)) ? 1 : failurePolicy;
  std::vector<std::pair<std::string, std::string>> f = {
      {"layout", layout == 4 ? "4" : "5"},           {"priceAdjust", flag(priceAdjust)},
      {"percentage", priceAdjust ? percentage : ""}, {"unifiedStock", flag(unifiedStock)},
      {"stock", unifiedStock ? stock : ""},
  };
  for (std::size_t i = 0; i < replacements.size(); ++i) {
    const bool used = !replacements[i].first.empty();
    f.emplace_back("search" + number(i + 1), used ? replacements[i].first : "");
    f.emplace_back("replace" + number(i + 1), used ? replacements[i].second : "");
  }
  f.emplace_back("downloadDescription", flag(description));
  f.emplace_back("taobaoOnly", flag(onlyTaobao));
  f.emplace_back("failurePolicy", number(static_cast<std::uint64_t>(policy)));
  f.emplace_back("itemHost", itemHost);
  f.emplace_back("mallItemHost", mallItemHost);
  f.emplace_back("pictureFolder", pictureFolder);
  if (!priceRules.empty()) f.emplace_back("priceRules", priceRules);
  if (!wordRules.empty()) f.emplace_back("wordRules", wordRules);
  if (fixTitle) f.emplace_back("fixTitle", "1");
  return f;
}

std::string JournalSettings::digest() const {
  std::string all;
  for (const auto& [key, value] : fields()) {
    appendField(all, key);
    appendField(all, value);
  }
  return md5HexLower(all);
}

std::string journalSettingLabel(const std::string& key) {
  static const std::map<std::string, std::string> labels = {
      {"layout", "数据包格式（淘宝助理4.X/5.X）"},
      {"priceAdjust", "价格调整"},
      {"percentage", "价格调整的百分比"},
      {"unifiedStock", "库存统一为"},
      {"stock", "统一的库存数量"},
      {"search1", "替换一"},
      {"replace1", "替换一的新文字"},
      {"search2", "替换二"},
      {"replace2", "替换二的新文字"},
      {"search3", "替换三"},
      {"replace3", "替换三的新文字"},
      {"downloadDescription", "下载描述图片"},
      {"taobaoOnly", "只下载淘宝空间图片"},
      {"failurePolicy", "描述图片下载失败处理方式"},
      {"itemHost", "宝贝页地址"},
      {"mallItemHost", "商城宝贝页地址"},
      {"pictureFolder", "图片文件夹"},
      {"priceRules", "价格规则"},
      {"wordRules", "文字规则"},
      {"fixTitle", "标题超过30个汉字时截短"},
  };
  const auto it = labels.find(key);
  return it == labels.end() ? key : it->second;
}

std::string journalProblemText(const JournalState& state) {
  switch (state.problem) {
    case JournalProblem::None:
      return {};
    case JournalProblem::Unreadable:
      return "断点记录无法读取（" + state.cause + "）";
    case JournalProblem::NotAJournal:
      return "这个文件不是本程序的断点记录";
    case JournalProblem::OtherFormat:
      return "断点记录的格式版本（" + state.journalVersion + "）本程序不认识";
    case JournalProblem::OtherProgram:
      return "断点记录是另一个程序版本（" + state.journalVersion + "）写的";
    case JournalProblem::TooLarge:
      return "断点记录太大";
    case JournalProblem::OtherSettings: {
      std::string words = "断点记录是在其他设置下写的：";
      for (std::size_t i = 0; i < state.differences.size(); ++i) {
        const JournalState::Difference& d = state.differences[i];
        words +=
            (i > 0 ? "；" : "") + journalSettingLabel(d.key) + " 记录中为“" + d.journal + "”，现在为“" + d.now + "”";
      }
      return words;
    }
    case JournalProblem::NothingInList:
      return "断点记录中的 " + number(static_cast<std::uint64_t>(state.provenRows)) + " 个宝贝都不在宝贝列表中";
  }
  return {};
}

namespace {

// "FJR", the kind, a blank, 8 hex digits of length, a blank, 32 of MD5, LF.
constexpr std::size_t kRecordHeaderSize = 47;

// One record whose payload `fill` appends; its header, of fixed size, is
// written in front once the payload is known, so that a payload of tens of
// megabytes (a package row) is held once, not once more for the record.
template <typename Fill>
std::string encodeRecord(char kind, std::size_t payloadSize, const Fill& fill) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(kRecordHeaderSize + payloadSize + 1);
  out.resize(kRecordHeaderSize);
  fill(out);
  const std::string_view payload = std::string_view(out).substr(kRecordHeaderSize);
  Md5 digest;
  digest.add(std::string_view(&kind, 1));
  digest.add(payload);
  std::string header = "FJR";
  header += kind;
  header += ' ';
  const auto length = static_cast<std::uint32_t>(payload.size());
  for (int shift = 28; shift >= 0; shift -= 4) header += kHex[(length >> shift) & 0xF];
  header += ' ';
  header += digest.hexLower();
  header += '\n';
  std::copy(header.begin(), header.end(), out.begin());
  out += '\n';
  return out;
}

std::size_t fieldSize(std::string_view value) { return number(value.size()).size() + 1 + value.size(); }

// A row record with the package row given apart, so the caller's copy of
// it is the only one besides the record.
std::string encodeRowWith(const JournalRow& row, std::string_view packageRow) {
  const std::string failed = number(static_cast<std::uint64_t>(row.failedPictures < 0 ? 0 : row.failedPictures));
  const std::string files = number(row.files.size());
  std::size_t size = fieldSize(packageRow) + fieldSize(failed) + fieldSize(files);
  for (const std::string* s : {&row.id, &row.name, &row.price, &row.address, &row.settingsDigest, &row.lost}) {
    size += fieldSize(*s);
  }
  for (const JournalFile& f : row.files) size += fieldSize(f.path) + fieldSize(number(f.size)) + fieldSize(f.md5);
  return encodeRecord(kRow, size, [&](std::string& out) {
    for (const std::string_view s : {std::string_view(row.id), std::string_view(row.name), std::string_view(row.price),
                                     std::string_view(row.address), std::string_view(row.settingsDigest), packageRow,
                                     std::string_view(row.lost)}) {
      appendField(out, s);
    }
    appendField(out, failed);
    appendField(out, files);
    for (const JournalFile& f : row.files) {
      appendField(out, f.path);
      appendField(out, number(f.size));
      appendField(out, f.md5);
    }
  });
}

}  // namespace

std::string encodeJournalRecord(char kind, std::string_view payload) {
  return encodeRecord(kind, payload.size(), [payload](std::string& out) { out.append(payload); });
}

const std::string& journalProgramVersion() {
  static const std::string version = FENLIO_VERSION;
  return version;
}

std::string encodeJournalHeader(const JournalSettings& settings, const std::string& programVersion) {
  std::string payload;
  appendField(payload, kMagic);
  appendField(payload, kFormatVersion);
  appendField(payload, programVersion);
  for (const auto& [key, value] : settings.fields()) {
    appendField(payload, key);
    appendField(payload, value);
  }
  return encodeJournalRecord(kHeader, payload);
}

std::string encodeJournalRow(const JournalRow& row) { return encodeRowWith(row, row.packageRow); }

std::string encodeJournalIntent(const std::string& relativePath) {
  std::string payload;
  appendField(payload, relativePath);
  return encodeJournalRecord(kIntent, payload);
}

bool isJournalPicturePath(std::string_view relative) {
  const std::size_t slash = relative.find('/');
  if (slash == std::string_view::npos) {
    return relative.size() == 36 && text::endsWith(relative, ".tbi") && isLowerHex(relative.substr(0, 32), 32);
  }
  const std::string_view folder = relative.substr(0, slash);
  const std::string_view file = relative.substr(slash + 1);
  if (folder.empty() || folder.size() > 255 || !isValidUtf8(folder)) return false;
  for (const char ch : folder) {
    const auto c = static_cast<unsigned char>(ch);
    // What a description folder's name never holds, "." among them, so it
    // cannot climb out of the picture folder.
    if (c < 0x20 || c == 0x7F || ch == '.' || ch == '\\' || ch == '"' || ch == ':' || ch == '%' || ch == ' ') {
      return false;
    }
  }
  if (file.size() < 18 || file.size() > 16 + 1 + 32 || !isLowerHex(file.substr(0, 16), 16) || file[16] != '.') {
    return false;
  }
  for (const char c : file.substr(17)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.')) return false;
  }
  return true;
}

JournalContents readJournal(std::istream& in, std::uint64_t size, const std::string& name,
                            const JournalLimits& limits) {
  JournalContents c;
  if (size > limits.maxFileBytes) {
    c.problem = JournalProblem::TooLarge;
    c.notes.push_back("  断点记录 " + name + " 有 " + number(size) + " 字节，超过了上限 " +
                      number(limits.maxFileBytes) + " 字节，不能使用\r\n");
    return c;
  }
  RecordReader reader(in, size, limits);
  char kind = 0;
  std::string payload;
  std::vector<std::string_view> fields;
  if (reader.next(kind, payload) != RecordReader::Status::Ok || kind != kHeader ||
      !splitFields(payload, fields, kMaxHeaderFields) || fields.size() < 3 || fields[0] != kMagic ||
      fields.size() % 2 != 1) {
    c.problem = JournalProblem::NotAJournal;
    c.notes.push_back("  " + name + " 不是断点记录（开头没有完整的记录头），不能使用\r\n");
    return c;
  }
  c.formatVersion = fields[1];
  c.programVersion = fields[2];
  if (c.formatVersion != kFormatVersion) {
    c.problem = JournalProblem::OtherFormat;
    c.notes.push_back("  断点记录 " + name + " 的格式版本是 " + shown(c.formatVersion) + "，本程序只读版本 " +
                      std::string(kFormatVersion) + "，不能使用\r\n");
    return c;
  }
  if (c.programVersion != journalProgramVersion()) {
    c.problem = JournalProblem::OtherProgram;
    c.notes.push_back("  断点记录 " + name + " 是程序版本 " + shown(c.programVersion) + " 写的，本程序是 " +
                      journalProgramVersion() + "，不能使用\r\n");
  }
  for (std::size_t i = 3; i + 1 < fields.size(); i += 2) c.settings.emplace_back(fields[i], fields[i + 1]);
  const std::string layoutText = settingValue(c.settings, "layout");
  const int layout = layoutText == "4" ? 4 : 5;
  const std::string folder = settingValue(c.settings, "pictureFolder");
  c.goodBytes = reader.offset();

  bool tooManyRows = false;
  bool tooManyIntents = false;
  for (;;) {
    const RecordReader::Status status = reader.next(kind, payload);
    if (status == RecordReader::Status::End) break;
    if (status != RecordReader::Status::Ok) {
      c.ignoredBytes = size - c.goodBytes;
      c.notes.push_back(status == RecordReader::Status::Torn
                            ? "  断点记录 " + name + " 的最后 " + number(c.ignoredBytes) +
                                  " 字节不完整（写入时被中断），已忽略\r\n"
                            : "  断点记录 " + name + " 从第 " + number(c.goodBytes) + " 字节起已损坏，其后 " +
                                  number(c.ignoredBytes) + " 字节已忽略\r\n");
      break;
    }
    c.goodBytes = reader.offset();
    if (kind == kRow) {
      if (c.rows.size() >= limits.maxRows) {
        if (!tooManyRows)
          c.notes.push_back("  断点记录 " + name + " 中的宝贝超过 " + number(limits.maxRows) + " 个，其余的已忽略\r\n");
        tooManyRows = true;
        ++c.ignoredRecords;
        continue;
      }
      std::optional<JournalRow> row;
      if (splitFields(payload, fields, kRowFieldsBeforeFiles + 2 * limits.maxFilesPerRow)) {
        row = decodeRow(fields, limits);
      }
      std::optional<std::string> problem = row ? rowProblem(*row, layout, folder, limits) : "字段不全";
      if (problem) {
        ++c.ignoredRecords;
        c.notes.push_back("  断点记录 " + name + " 中宝贝 " + (row ? shown(row->id) : std::string("?")) +
                          " 的记录无效（" + *problem + "），已忽略\r\n");
        continue;
      }
      c.rows.push_back(std::move(*row));
    } else if (kind == kIntent) {
      if (c.intents.size() >= limits.maxIntents) {
        if (!tooManyIntents)
          c.notes.push_back("  断点记录 " + name + " 中的图片记录超过 " + number(limits.maxIntents) +
                            " 条，其余的已忽略\r\n");
        tooManyIntents = true;
        ++c.ignoredRecords;
        continue;
      }
      if (!splitFields(payload, fields, 2) || fields.size() != 1 || !isJournalPicturePath(fields[0])) {
        ++c.ignoredRecords;
        c.notes.push_back("  断点记录 " + name + " 中有一条图片记录无效，已忽略\r\n");
        continue;
      }
      c.intents.emplace_back(fields[0]);
    } else {
      ++c.ignoredRecords;
      c.notes.push_back("  断点记录 " + name + " 中有第二个记录头，已忽略\r\n");
    }
  }
  return c;
}

JournalContents readJournalFile(const std::string& path, const JournalLimits& limits) {
  JournalContents c;
  const platform::FileStatus st = platform::fileStatus(path);
  if (st.kind == platform::FileKind::Missing) {
    c.problem = JournalProblem::Unreadable;
    c.cause = files::describeErrno(st.error);
  } else if (st.kind != platform::FileKind::Regular) {
    c.problem = JournalProblem::Unreadable;
    c.cause = "不是普通文件";
  }
  if (c.problem != JournalProblem::None) {
    c.notes.push_back("  断点记录 " + path + " 无法读取：" + c.cause + "\r\n");
    return c;
  }
  std::ifstream in(platform::pathFromUtf8(path), std::ios::binary);
  if (!in) {
    c.problem = JournalProblem::Unreadable;
    c.cause = files::describeErrno(errno);
    c.notes.push_back("  断点记录 " + path + " 无法读取：" + c.cause + "\r\n");
    return c;
  }
  return readJournal(in, st.size, path, limits);
}

JournalState RunJournal::inspect(const Options& options, const std::vector<ItemRow>& rows) {
  return assess(options, rows).state;
}

RunJournal::RunJournal(std::string path, std::string folder) : path_(std::move(path)), folder_(std::move(folder)) {}

RunJournal::~RunJournal() { close(); }

std::unique_ptr<RunJournal> RunJournal::open(const Options& options, const std::vector<ItemRow>& rows,
                                             JournalState& state) {
  Assessment a = assess(options, rows);
  state = a.state;
  if (options.use == Use::Continue && state.kind == JournalState::Kind::Unusable) return nullptr;

  std::unique_ptr<RunJournal> journal(new RunJournal(options.path, options.settings.pictureFolder));
  std::set<std::string> carried;
  if (options.use == Use::Continue) {
    journal->reused_ = std::move(a.reused);
    carried = std::move(a.leftovers);
  } else if (state.kind != JournalState::Kind::None) {
    // Discarded, but what it knows of pictures in this folder is still
    // removed once a package is written here.
    const JournalContents& c = a.contents;
    const bool readable = c.problem == JournalProblem::None || c.problem == JournalProblem::OtherProgram;
    if (readable && settingValue(c.settings, "pictureFolder") == options.settings.pictureFolder) {
      for (const JournalRow& row : c.rows) {
        for (const JournalFile& f : row.files) carried.insert(f.path);
      }
      carried.insert(c.intents.begin(), c.intents.end());
    }
    state.notes.push_back("  已丢弃上次未完成的断点记录：" + options.path + "\r\n");
  }

  std::string bytes = encodeJournalHeader(options.settings, journalProgramVersion());
  for (const Reused& r : journal->reused_) {
    bytes += encodeJournalRow(r.row);
    for (const JournalFile& f : r.row.files) journal->named_.insert(f.path);
  }
  for (const std::string& path : carried) bytes += encodeJournalIntent(path);
  journal->intents_ = std::move(carried);

  std::string error;
  if (files::writeAtomically(options.path, bytes, &error)) {
    syncDirectoryOf(options.path);
    int err = 0;
    journal->file_ = platform::File::open(options.path, platform::File::Open::Append, &err);
    if (!journal->file_) error = files::errnoDetail(err);
  }
  if (!journal->file_) {
    state.notes.push_back("  断点记录 " + options.path + " 无法写入（" + error +
                          "），这次运行如果中断，将不能从记录继续\r\n");
    // A discarded journal must not be taken up later in place of this run's.
    if (options.use == Use::Fresh && !remove(options.path, &error)) {
      state.notes.push_back("  上次的断点记录 " + options.path + " 也无法删除（" + error + "）\r\n");
    }
    return journal;
  }
  journal->writing_ = true;
  if (const char* tear = std::getenv(kTearVariable); tear != nullptr) {
    long n = -1;
    if (parseNumber(std::string_view(tear), n)) journal->tearAfterRows_ = n;
  }
  return journal;
}

bool RunJournal::writing() const {
  std::lock_guard lock(mutex_);
  return writing_;
}

std::string RunJournal::relativePicturePath(const std::string& absolutePath) const {
  const std::string prefix = folder_ + "/";
  if (!text::startsWith(absolutePath, prefix)) return {};
  std::string relative = absolutePath.substr(prefix.size());
  return isJournalPicturePath(relative) ? relative : std::string();
}

void RunJournal::failLocked(const std::string& what, int error) {
  writing_ = false;
  if (failure_.empty()) {
    failure_ = "  断点记录 " + path_ + " " + what + "失败（" + files::errnoDetail(error) +
               "），这次运行如果中断，将不能从记录继续\r\n";
  }
}

bool RunJournal::writeLocked(std::string_view bytes, bool tear) {
  if (!writing_) return false;
  if (tear) {
    // Half a record on disk, then the end a crash would bring.
    const std::string_view half = bytes.substr(0, bytes.size() / 2);
    file_->write(half);
    file_->flush();
    platform::endAbruptly();
  }
  if (const int err = file_->write(bytes); err != 0) {
    failLocked("写入", err);
    return false;
  }
  return true;
}

void RunJournal::noteIntent(const std::string& absolutePath) {
  const std::string relative = relativePicturePath(absolutePath);
  if (relative.empty()) return;
  std::lock_guard lock(mutex_);
  if (!intents_.insert(relative).second) return;
  writeLocked(encodeJournalIntent(relative), false);
}

void RunJournal::addCopied(const Copied& item) {
  JournalRow row;
  row.id = item.from.id;
  row.name = item.from.name;
  row.price = item.from.price;
  row.address = item.from.address;
  row.settingsDigest = item.settingsDigest;
  row.lost = item.lost;
  row.failedPictures = item.failedPictures;
  for (const auto& [path, file] : item.pictures) {
    const std::string relative = relativePicturePath(path);
    if (!relative.empty()) row.files.push_back({relative, file.size, file.md5});
  }
  writeRow(row, item.packageRow);
}

void RunJournal::addRow(const JournalRow& row) { writeRow(row, row.packageRow); }

void RunJournal::writeRow(const JournalRow& row, std::string_view packageRow) {
  const std::string bytes = encodeRowWith(row, packageRow);
  std::lock_guard lock(mutex_);
  for (const JournalFile& f : row.files) named_.insert(f.path);
  const bool tear = tearAfterRows_ >= 0 && rowsWritten_ == tearAfterRows_;
  if (writeLocked(bytes, tear)) ++rowsWritten_;
}

bool RunJournal::sync() {
  platform::File* file = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!writing_) return false;
    file = file_.get();
  }
  // Outside the lock: the file stays open until the run's workers are gone.
  const int error = file->flush();
  if (error == 0) return true;
  std::lock_guard lock(mutex_);
  failLocked("写入磁盘", error);
  return false;
}

std::optional<std::string> RunJournal::takeFailure() {
  std::lock_guard lock(mutex_);
  if (failure_.empty() || failureTaken_) return std::nullopt;
  failureTaken_ = true;
  return failure_;
}

std::vector<std::string> RunJournal::removeLeftovers() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  std::set<std::string> folders;
  int removed = 0;
  for (const std::string& relative : intents_) {
    if (named_.count(relative) != 0) continue;
    const std::size_t slash = relative.find('/');
    if (slash != std::string::npos) {
      // Only inside a real folder: a link there could lead anywhere.
      const std::string dir = folder_ + "/" + relative.substr(0, slash);
      if (platform::fileStatus(dir, false).kind != platform::FileKind::Folder) continue;
      folders.insert(dir);
    }
    const std::string path = folder_ + "/" + relative;
    const platform::FileKind kind = platform::fileStatus(path, false).kind;
    if (kind == platform::FileKind::Missing) continue;
    if (kind != platform::FileKind::Regular) {
      lines.push_back("  未完成的宝贝留下的 " + path + " 不是普通文件，没有删除\r\n");
      continue;
    }
    if (const int err = platform::removeFile(path); err != 0) {
      lines.push_back("  未完成的宝贝留下的图片 " + path + " 无法删除：" + files::errnoDetail(err) + "\r\n");
      continue;
    }
    ++removed;
  }
  // Folders the removals left empty go too; others stay as they are.
  for (const std::string& dir : folders) {
    std::error_code notEmpty;
    if (fs::is_empty(platform::pathFromUtf8(dir), notEmpty)) fs::remove(platform::pathFromUtf8(dir), notEmpty);
  }
  if (removed > 0) {
    lines.insert(lines.begin(),
                 "  删除了未完成的宝贝留下的 " + number(static_cast<std::uint64_t>(removed)) + " 张图片\r\n");
  }
  return lines;
}

void RunJournal::close() {
  std::lock_guard lock(mutex_);
  file_.reset();
  writing_ = false;
}

bool RunJournal::remove(const std::string& path, std::string* error) {
  const int err = platform::removeFile(path);
  if (err == 0 || err == ENOENT) return true;
  if (error != nullptr) *error = files::describeErrno(err);
  return false;
}

}  // namespace fenlio::engine
