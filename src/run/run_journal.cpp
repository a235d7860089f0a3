/*
 * Keeps a record of a package run, so that a stopped run can be taken up again. Reading goes from
 * the store through readJournalFile, which drops invalid records, to assess, which matches the
 * rest with the item list, the settings and the pictures on disk. inspect returns just the state;
 * open also starts a new journal with what was carried over. During the run, intents, rows and
 * answers go through one writer under the mutex, and the first failed write ends the writing.
 * removeLeftovers finally deletes noted pictures that no row names.
 */
#include "run/run_journal.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <system_error>

#include "base/filesys.h"
#include "base/md5.h"
#include "base/text.h"
#include "engine/description_pictures.h"
#include "platform/files.h"
#include "run/csv_row.h"
#include "run/package_place.h"

#ifndef FENLIO_VERSION
#error "FENLIO_VERSION must name the program version"
#endif

namespace fenlio::engine {
namespace {

namespace fs = std::filesystem;

// A test asks the writer to cut the commit of a row in half and kill the
// process, as a power cut in its middle would: the value is how many rows
// are committed whole first.
constexpr const char* kTearVariable = "FENLIO_TEST_JOURNAL_TEAR";

std::string number(std::uint64_t n) { return std::to_string(n); }

// The length in front keeps joined fields apart: "ab" and "c" give "2:ab1:c", while "a" and "bc"
// give "1:a2:bc".
void appendField(std::string& out, std::string_view value) {
  out += number(value.size());
  out += ':';
  out.append(value);
}

// Capitals are refused, so a digest or file name has one spelling and can be compared as plain
// text.
bool isLowerHex(std::string_view s, std::size_t length) {
  if (s.size() != length) return false;
  for (const char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Text is valid when the repair has nothing to change in it.
bool isValidUtf8(std::string_view s) { return text::repairUtf8(s) == s; }

// GBK that reads back without a broken byte (the converter gives U+FFFD for
// each, and GBK itself holds no U+FFFD).
bool isValidGbk(std::string_view s, std::string* utf8) {
  *utf8 = text::gbkToUtf8(s);
  return utf8->find("\xEF\xBF\xBD") == std::string::npos;
}

// Decimal digits only, without leading zeros (a test's count of rows).
template <typename Int>
bool parseNumber(std::string_view s, Int& value) {
  // "0" passes, "007" and "-1" do not. Nineteen digits may still be too many for Int, which
  // from_chars reports below.
  if (s.empty() || s.size() > 19 || (s.size() > 1 && s[0] == '0') || s[0] < '0' || s[0] > '9') return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The end must be reached as well, or "12x" would pass as 12.
  return ec == std::errc() && end == s.data() + s.size();
}

// Zero-based places of the columns that rowProblem reads in a package row. count is the exact
// number of columns, and each column in ids must hold the item's ID.
struct RowColumns {
  std::size_t count, desc, picture;
  std::vector<std::size_t> ids;
};
// Any layout but 4 is taken as 5, the same rule that journalLayout and JournalSettings::fields
// follow.
const RowColumns& columnsOf(int layout) {
  static const RowColumns four{46, 24, 35, {43, 44}};
  static const RowColumns five{48, 20, 28, {36}};
  return layout == 4 ? four : five;
}

// Why a journal row cannot stand for a copied item; nothing when it can.
std::optional<std::string> rowProblem(const JournalRow& row, int layout, const std::string& pictureFolder,
                                      const JournalLimits& limits) {
  if (row.id.empty()) return "没有ID";
  for (const std::string* s : {&row.id, &row.name, &row.price, &row.address, &row.lost}) {
    if (!isValidUtf8(*s)) return "文字不是有效的UTF-8";
  }
  if (!isLowerHex(row.settingsDigest, 32)) return "设置摘要无效";
  // The lower bound matters below: a negative count would turn into a huge number in the cast to
  // size_t, and any number of failure records would pass.
  if (row.failedPictures < 0 || row.failedPictures > 1000000) return "失败图片数无效";
  if (row.files.size() > limits.maxFilesPerRow) return "图片太多";
  // A failed picture the row names is counted among them; its file, if it
  // has one, lies in the picture folder, where a repair writes it.
  if (row.failures.size() > static_cast<std::size_t>(row.failedPictures)) return "失败图片的记录多于失败图片数";
  for (const JournalFailure& f : row.failures) {
    if (!isValidUtf8(f.url) || !isValidUtf8(f.cause)) return "失败图片的记录不是有效的UTF-8";
    if (!f.path.empty() && !isJournalPicturePath(f.path)) return "失败图片的路径无效";
  }
  // Serves twice: it finds a path listed two times here, and it is what the picture and
  // description references are looked up in further down.
  std::set<std::string> files;
  for (const JournalFile& f : row.files) {
    if (!isJournalPicturePath(f.path)) return "图片路径无效";
    if (!isLowerHex(f.md5, 32)) return "图片摘要无效";
    if (!files.insert(f.path).second) return "图片重复";
  }
  std::string utf8;
  // The row is kept as GBK, but the columns are split and compared in the UTF-8 text that this
  // call fills in.
  if (!isValidGbk(row.packageRow, &utf8)) return "数据包行不是有效的GBK";
  std::vector<std::string> fields;
  const RowColumns& columns = columnsOf(layout);
  if (!splitCsvRow(utf8, fields) || fields.size() != columns.count) {
    return "数据包行不是" + number(columns.count) + "列";
  }
  if (fields[0].empty()) return "数据包行没有标题";
  // Ties the package row to its record, so that one item's row cannot be put into the package
  // under another item's ID.
  for (const std::size_t id : columns.ids) {
    if (fields[id] != row.id) return "数据包行的ID与记录不符";
  }
  // Every ".tbi" entry of the picture column begins the column or follows
  // "|;": its file must be one the row wrote.
  const std::string& pictures = fields[columns.picture];
  for (std::size_t at = 0; at < pictures.size();) {
    const std::string_view rest = std::string_view(pictures).substr(at);
    // Only an entry of 32 lower-case hex digits followed by ":" is a picture file; other entries
    // are passed over. The digits with ".tbi" added must be among the row's files.
    if (rest.size() > 32 && rest[32] == ':' && isLowerHex(rest.substr(0, 32), 32) &&
        files.count(std::string(rest.substr(0, 32)) + ".tbi") == 0) {
      return "数据包行提到的图片不在记录中";
    }
    const std::size_t next = pictures.find("|;", at);
    if (next == std::string::npos) break;
    // Goes past the two characters of the mark to the start of the next entry; a mark at the very
    // end finishes the loop.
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
  // The search goes on one character after the last hit, not after the file name, so no later
  // occurrence of the prefix is missed.
  for (std::size_t at = desc.find(prefix); at != std::string::npos; at = desc.find(prefix, at + 1)) {
    const std::size_t begin = at + prefix.size();
    bool known = false;
    for (const std::string& file : files) {
      // With "D/h.jp" among the files, a reference to "D/h.jpg" does not match it, since the "g"
      // at end continues the name. Files without a folder are not accepted for description
      // references.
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

// A text from a journal, fit for a log line.
std::string shown(std::string_view s) { return text::repairUtf8(s.substr(0, 64)); }

// A missing key and an empty value both give empty text; assess looks for the key itself where the
// two must be told apart.
std::string settingValue(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& key) {
  for (const auto& [k, v] : fields) {
    if (k == key) return v;
  }
  return {};
}

// What makes a journal record and a list row the same item. All four texts must agree, so an item
// whose price in the list has changed is no longer found.
std::string identity(std::string_view id, std::string_view name, std::string_view price, std::string_view address) {
  std::string key;
  for (const std::string_view part : {id, name, price, address}) appendField(key, part);
  return key;
}

// Why a picture of a journal row cannot be taken as it is; nothing when it
// stands on disk as written.
std::optional<std::string> pictureProblem(const std::string& path, const JournalFile& written) {
  // The cheap tests come first: the file is read for its digest only when its kind and size agree
  // with the record.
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
  // Each entry joins a journal row with the key of the list row it was matched to.
  std::vector<RunJournal::Reused> reused;
  std::vector<std::pair<std::uint64_t, JournalAnswer>> answers;  // by the list row's key
  // Relative paths that the journal knows and no reused row names. open carries them into the new
  // journal as intents, so that removeLeftovers can find them.
  std::set<std::string> leftovers;
};

// Shared by inspect and open, so the state shown before a run and the one the run acts on follow
// the same rules. The numbers in the state count journal rows, not list rows.
Assessment assess(const RunJournal::Options& o, const std::vector<ItemRow>& rows) {
  Assessment a;
  JournalState& s = a.state;
  s.path = o.path;
  std::error_code ec;
  // symlink_status looks at the name itself, so a link that leads nowhere still counts as
  // something at this path. With nothing there, the state is returned with no kind or problem set.
  if (!fs::exists(fs::symlink_status(platform::pathFromUtf8(o.path), ec))) return a;
  a.contents = readJournalFile(o.path, o.limits);
  const JournalContents& c = a.contents;
  // Holds until every test below is passed; the end of the function turns it to Usable.
  s.kind = JournalState::Kind::Unusable;
  s.problem = c.problem;
  s.cause = c.cause;
  s.notes = c.notes;
  if (c.problem == JournalProblem::OtherFormat) s.journalVersion = c.formatVersion;
  if (c.problem == JournalProblem::OtherProgram) s.journalVersion = c.programVersion;
  // A journal of another program version is compared all the same, so that the state can show its
  // rows and differences. Its problem stays set, which keeps the journal Unusable.
  if (c.problem != JournalProblem::None && c.problem != JournalProblem::OtherProgram) return a;

  // A picture folder reached another way (through a link) is the same one:
  // its rows and pictures are this run's to take up.
  JournalSettings asThere = o.settings;
  const std::string folderThere = settingValue(c.settings, "pictureFolder");
  if (!folderThere.empty() && sameFolder(folderThere, o.settings.pictureFolder)) asThere.pictureFolder = folderThere;
  const auto now = asThere.fields();
  // The comparison needs both directions. This loop finds values that changed and keys the journal
  // lacks; the next finds keys only the journal has, such as "fixTitle" when it was on then and is
  // off now.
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
  // An OtherProgram found earlier is kept, as it is the first reason for the refusal; the
  // differences are listed either way.
  if (s.problem == JournalProblem::None && !s.differences.empty()) s.problem = JournalProblem::OtherSettings;

  // Each journal row takes the first list row of its identity not taken yet,
  // so an item listed twice and copied twice is found twice.
  std::map<std::string, std::deque<std::size_t>> unmatched;
  // Positions queue up in list order. With the same item at 0 and 3, the first journal row takes 0
  // and the second 3; a third finds the queue empty and counts as not in the list.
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
    // The list row is used up even if the tests below turn this journal row down. A second journal
    // row of the same identity then goes to the next list row.
    it->second.pop_front();
    ++s.inList;
    // A row may carry the digest of either name of the picture folder; when the two names reach
    // one folder, both are this run's settings.
    if (row.settingsDigest != digest && row.settingsDigest != digestThere) {
      ++s.otherSettings;
      s.notes.push_back(item + " 是在其他设置下复制的，将重新下载\r\n");
      continue;
    }
    std::optional<std::string> gone;
    for (const JournalFile& f : row.files) {
      const std::string path = o.settings.pictureFolder + "/" + f.path;
      // One changed or missing picture drops the whole row, because its package row refers to all
      // of them. Only the first one found is named in the notes.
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
  // This needs the finished set of named paths: a picture shared by a dropped row and a reused one
  // must not become a leftover, whichever row comes first.
  for (const JournalRow& row : c.rows) {
    for (const JournalFile& f : row.files) {
      if (named.count(f.path) == 0) a.leftovers.insert(f.path);
    }
  }
  for (const std::string& intent : c.intents) {
    if (named.count(intent) == 0) a.leftovers.insert(intent);
  }
  // An answer a stop kept stands for the first list row of its identity
  // that no journal row was taken for.
  std::set<std::uint64_t> taken;
  // Built afresh rather than from the queues above, because those also gave up list rows to
  // journal rows that were then turned down. Such an item can still use a kept answer.
  for (const RunJournal::Reused& r : a.reused) taken.insert(r.key);
  std::map<std::string, std::deque<std::size_t>> untaken;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (taken.count(rows[i].key) != 0) continue;
    untaken[identity(rows[i].id, rows[i].name, rows[i].price, rows[i].address)].push_back(i);
  }
  for (const JournalAnswer& answer : c.answers) {
    auto it = untaken.find(identity(answer.id, answer.name, answer.price, answer.address));
    if (it == untaken.end() || it->second.empty()) continue;
    a.answers.push_back({rows[it->second.front()].key, answer});
    // Taken off the queue, so that two answers of one identity go to two list rows.
    it->second.pop_front();
    ++s.keptAnswers;
  }
  // A journal without rows is not refused here, as it may still hold intents and answers. Rows
  // that are in the list but were copied under other settings count as in the list.
  if (s.problem == JournalProblem::None && s.provenRows > 0 && s.inList == 0) {
    s.problem = JournalProblem::NothingInList;
  }
  if (s.problem == JournalProblem::None) s.kind = JournalState::Kind::Usable;
  return a;
}

}  // namespace

std::string journalPathFor(const std::string& packagePath) { return packagePath + ".journal"; }

// Gathers the settings that a copied row depends on. The price and word rules enter as
// fingerprints, and fixTitle is left at its default.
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

// The settings as keys and values in a fixed order; the journal's head and the digest are both
// made from this list, so a new key or another order changes the digests. A setting that has no
// effect gets a neutral value: with priceAdjust off, the percentage is written empty, and editing
// it does not make the journal one of other settings.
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
  // Keys count from 1, so the first pair gives "search1" and "replace1". Without a search text
  // nothing is replaced, and the new text is then left out too.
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
  // These keys are left out when empty or off rather than written with an empty value, so settings
  // that do not use them have the same digest as settings that never knew them.
  if (!priceRules.empty()) f.emplace_back("priceRules", priceRules);
  if (!wordRules.empty()) f.emplace_back("wordRules", wordRules);
  if (fixTitle) f.emplace_back("fixTitle", "1");
  return f;
}

// Lets each row carry its settings in 32 characters. Keys and values go in with their lengths, so
// text cannot move from one field into the next without changing the digest.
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
  // A key without a label, such as "search4" or one that only the journal knows, is shown as it
  // is.
  return it == labels.end() ? key : it->second;
}

// Needs the fields that go with the problem: cause, journalVersion, differences or provenRows, as
// assess fills them. A state without a problem gives empty text.
std::string journalProblemText(const JournalState& state) {
  switch (state.problem) {
    case JournalProblem::None:
      return {};
    case JournalProblem::Unreadable:
      return "断点记录无法读取（" + state.cause + "）";
    case JournalProblem::NotAJournal:
      return "这个文件不是本程序的断点记录";
    case JournalProblem::OldFormat:
      return "断点记录是以前的版本用旧格式写的，本版本不读这种格式（可以用以前的版本把那次运行做完）";
    case JournalProblem::Damaged:
      return "断点记录已损坏（" + state.cause + "）";
    case JournalProblem::OtherFormat:
      return "断点记录的格式版本（" + state.journalVersion + "）本程序不认识";
    case JournalProblem::OtherProgram:
      return "断点记录是另一个程序版本（" + state.journalVersion + "）写的";
    case JournalProblem::TooLarge:
      return "断点记录太大";
    case JournalProblem::OtherSettings: {
      std::string words = "断点记录是在其他设置下写的：";
      // Lists each difference with its old and new value, so the user can see which settings to
      // put back.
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

const std::string& journalProgramVersion() {
  static const std::string version = FENLIO_VERSION;
  return version;
}

// Accepts the two shapes a run's pictures have, "H.tbi" and "D/h.TYPE", always relative to the
// picture folder. Paths read from a journal are later opened and deleted, so both reading and
// writing go through this test.
bool isJournalPicturePath(std::string_view relative) {
  const std::size_t slash = relative.find('/');
  if (slash == std::string_view::npos) {
    // 32 hex digits and the four characters of ".tbi" make 36.
    return relative.size() == 36 && text::endsWith(relative, ".tbi") && isLowerHex(relative.substr(0, 32), 32);
  }
  const std::string_view folder = relative.substr(0, slash);
  const std::string_view file = relative.substr(slash + 1);
  // The limit is in bytes, so a Chinese name reaches it with far fewer characters.
  if (folder.empty() || folder.size() > 255 || !isValidUtf8(folder)) return false;
  for (const char ch : folder) {
    const auto c = static_cast<unsigned char>(ch);
    // What a description folder's name never holds, "." among them, so it
    // cannot climb out of the picture folder.
    if (c < 0x20 || c == 0x7F || ch == '.' || ch == '\\' || ch == '"' || ch == ':' || ch == '%' || ch == ' ') {
      return false;
    }
  }
  // The shortest name is 16 digits, the dot and one more character, 18 in all; the longest has 32
  // characters after the dot, 49 in all.
  if (file.size() < 18 || file.size() > 16 + 1 + 32 || !isLowerHex(file.substr(0, 16), 16) || file[16] != '.') {
    return false;
  }
  // A second "/" fails here, so a path never goes deeper than one folder.
  for (const char c : file.substr(17)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.')) return false;
  }
  return true;
}

namespace {

// Covers what the store itself can find wrong. OtherProgram is set by readJournalFile, and
// OtherSettings and NothingInList by assess, since they need the program version, the settings and
// the item list.
JournalProblem refusalOf(store::JournalData::Problem problem) {
  using Stored = store::JournalData::Problem;
  switch (problem) {
    case Stored::None:
      return JournalProblem::None;
    case Stored::Unreadable:
      return JournalProblem::Unreadable;
    case Stored::NotAJournal:
      return JournalProblem::NotAJournal;
    case Stored::OldFormat:
      return JournalProblem::OldFormat;
    case Stored::Damaged:
      return JournalProblem::Damaged;
    case Stored::OtherFormat:
      return JournalProblem::OtherFormat;
    case Stored::TooLarge:
      return JournalProblem::TooLarge;
  }
  // A value outside the enumeration is treated as a refusal, not as a journal without problems.
  return JournalProblem::Unreadable;
}

// The log line of a journal the store refused, naming it.
std::string refusalNote(const store::JournalData& d, const std::string& path, const JournalLimits& limits) {
  using Stored = store::JournalData::Problem;
  const std::string journal = "  断点记录 " + path;
  std::string why;
  // Two cases return a sentence of their own; the others only set the reason and share the ending
  // below.
  switch (d.problem) {
    case Stored::None:
      return {};
    case Stored::Unreadable:
      return journal + " 无法读取：" + d.cause + "\r\n";
    case Stored::NotAJournal:
      return "  " + path + " 不是断点记录（" + d.cause + "），不能使用\r\n";
    case Stored::OldFormat:
      why = " 是以前的版本用旧格式写的，本版本不读这种格式";
      break;
    case Stored::Damaged:
      why = " 已损坏（" + d.cause + "）";
      break;
    case Stored::OtherFormat:
      why = " 的格式版本是 " + number(static_cast<std::uint64_t>(d.format)) + "，本程序只读版本 " +
            number(static_cast<std::uint64_t>(store::kJournalFormat));
      break;
    case Stored::TooLarge:
      why = " 有 " + number(d.bytes) + " 字节，超过了上限 " + number(limits.maxFileBytes) + " 字节";
      break;
  }
  return journal + why + "，不能使用\r\n";
}

}  // namespace

// A missing or unknown layout counts as 5.
int journalLayout(const JournalContents& contents) { return settingValue(contents.settings, "layout") == "4" ? 4 : 5; }

JournalContents readJournalFile(const std::string& path, const JournalLimits& limits) {
  using Stored = store::JournalData::Problem;
  JournalContents c;
  const store::JournalData d = store::readJournal(path, {limits.maxFileBytes, limits.maxRows, limits.maxIntents});
  c.cause = d.cause;
  // Version, program and cause are copied before the refusal is handled, because
  // journalProblemText needs them for a refused journal. A format of 0 leaves formatVersion empty.
  if (d.format != 0) c.formatVersion = number(static_cast<std::uint64_t>(d.format));
  c.programVersion = d.program;
  if (d.problem != Stored::None) {
    c.problem = refusalOf(d.problem);
    c.notes.push_back(refusalNote(d, path, limits));
    // A refused journal brings no settings, rows, intents or answers with it.
    return c;
  }
  // Does not return: the contents are still read, so that assess can compare them and a fresh run
  // can learn which pictures the journal left behind.
  if (c.programVersion != journalProgramVersion()) {
    c.problem = JournalProblem::OtherProgram;
    c.notes.push_back("  断点记录 " + path + " 是程序版本 " + shown(c.programVersion) + " 写的，本程序是 " +
                      journalProgramVersion() + "，不能使用\r\n");
  }
  c.settings = d.settings;
  const int layout = journalLayout(c);
  // The rows are checked against the folder as the journal names it, since their descriptions
  // carry that name even if this run reaches the folder another way.
  const std::string folder = settingValue(c.settings, "pictureFolder");
  if (d.moreRows) {
    c.notes.push_back("  断点记录 " + path + " 中的宝贝超过 " + number(limits.maxRows) + " 个，其余的已忽略\r\n");
  }
  for (const JournalRow& row : d.rows) {
    // An invalid row costs only itself: it is counted and noted, and the item is then simply not
    // found in the journal.
    if (const std::optional<std::string> problem = rowProblem(row, layout, folder, limits)) {
      ++c.ignoredRecords;
      c.notes.push_back("  断点记录 " + path + " 中宝贝 " + shown(row.id) + " 的记录无效（" + *problem +
                        "），已忽略\r\n");
      continue;
    }
    c.rows.push_back(row);
  }
  if (d.moreIntents) {
    c.notes.push_back("  断点记录 " + path + " 中的图片记录超过 " + number(limits.maxIntents) +
                      " 条，其余的已忽略\r\n");
  }
  for (const std::string& intent : d.intents) {
    // removeLeftovers deletes what the intents name, so only a path of a picture's shape may pass.
    if (!isJournalPicturePath(intent)) {
      ++c.ignoredRecords;
      c.notes.push_back("  断点记录 " + path + " 中有一条图片记录无效，已忽略\r\n");
      continue;
    }
    c.intents.push_back(intent);
  }
  for (const JournalAnswer& answer : d.answers) {
    // The four texts form the identity by which assess finds the list row, so they must be whole.
    bool fine = !answer.id.empty();
    for (const std::string* s : {&answer.id, &answer.name, &answer.price, &answer.address}) fine = fine && isValidUtf8(*s);
    if (!fine) {
      ++c.ignoredRecords;
      c.notes.push_back("  断点记录 " + path + " 中有一个保存的接口回答无效，已忽略\r\n");
      continue;
    }
    c.answers.push_back(answer);
  }
  return c;
}

// Reports the state without starting a new journal; open assesses again, as the files may have
// changed in between.
JournalState RunJournal::inspect(const Options& options, const std::vector<ItemRow>& rows) {
  return assess(options, rows).state;
}

RunJournal::RunJournal(std::string path, std::string folder) : path_(std::move(path)), folder_(std::move(folder)) {}

RunJournal::~RunJournal() { close(); }

// Returns null only when asked to continue an unusable journal. In the other cases there is an
// object even if the file could not be created: writing() is then false, the add methods return
// false, and the run goes on without a journal. The reasons are added to the state's notes.
std::unique_ptr<RunJournal> RunJournal::open(const Options& options, const std::vector<ItemRow>& rows,
                                             JournalState& state) {
  Assessment a = assess(options, rows);
  state = a.state;
  if (options.use == Use::Continue && state.kind == JournalState::Kind::Unusable) return nullptr;

  std::unique_ptr<RunJournal> journal(new RunJournal(options.path, options.settings.pictureFolder));
  std::set<std::string> carried;
  std::vector<JournalAnswer> answers;
  if (options.use == Use::Continue) {
    journal->reused_ = std::move(a.reused);
    carried = std::move(a.leftovers);
    // Kept again, in case this run too is stopped before it used them.
    for (auto& [key, answer] : a.answers) {
      // The body is copied here because the next line moves the whole answer away.
      journal->answers_[key] = answer.body;
      answers.push_back(std::move(answer));
    }
  } else if (state.kind != JournalState::Kind::None) {
    // Discarded, but what it knows of pictures in this folder is still
    // removed once a package is written here.
    const JournalContents& c = a.contents;
    // Tests the problem found in reading, not the state's: a journal refused only for its settings
    // or item list still names its pictures reliably.
    const bool readable = c.problem == JournalProblem::None || c.problem == JournalProblem::OtherProgram;
    // The paths are relative, so in another folder they would point at other files. All rows are
    // taken, as a fresh run reuses none of them.
    if (readable && settingValue(c.settings, "pictureFolder") == options.settings.pictureFolder) {
      for (const JournalRow& row : c.rows) {
        for (const JournalFile& f : row.files) carried.insert(f.path);
      }
      carried.insert(c.intents.begin(), c.intents.end());
    }
  }
  // Said once it is gone: replaced by this run's, or removed below.
  const std::string discarded = options.use == Use::Fresh && state.kind != JournalState::Kind::None
                                    ? "  已丢弃上次未完成的断点记录：" + options.path + "\r\n"
                                    : std::string();

  // The new journal is created with the carried rows, intents and answers already in it, so a stop
  // right after the old one is replaced loses nothing.
  store::JournalWriter::Contents contents{journalProgramVersion(), options.settings.fields(), {}, {}};
  for (const Reused& r : journal->reused_) {
    contents.rows.push_back(r.row);
    // Marks the pictures of reused rows as belonging to the package; removeLeftovers passes over
    // them.
    for (const JournalFile& f : r.row.files) journal->named_.insert(f.path);
  }
  // Copied out before the set itself is moved into intents_ two lines below.
  contents.intents.assign(carried.begin(), carried.end());
  contents.answers = std::move(answers);
  journal->intents_ = std::move(carried);

  std::string error;
  journal->writer_ = store::JournalWriter::create(options.path, contents, &error);
  // The new one takes the mode of the file it replaces: one this user may not
  // read is removed first and the journal made anew.
  if (!journal->writer_ && !discarded.empty() && remove(options.path, nullptr)) {
    journal->writer_ = store::JournalWriter::create(options.path, contents, &error);
  }
  if (!journal->writer_) {
    state.notes.push_back("  断点记录 " + options.path + " 无法写入（" + error +
                          "），这次运行如果中断，将不能从记录继续\r\n");
    // A discarded journal must not be taken up later in place of this run's.
    if (options.use == Use::Fresh && !remove(options.path, &error)) {
      state.notes.push_back("  上次的断点记录 " + options.path + " 也无法删除（" + error + "）\r\n");
    } else if (!discarded.empty()) {
      state.notes.push_back(discarded);
    }
    // reused_ is already filled, so the rows taken over can be used although nothing new will be
    // recorded.
    return journal;
  }
  if (!discarded.empty()) state.notes.push_back(discarded);
  // Set once the writer exists; the methods that write test this flag before they touch writer_.
  journal->writing_ = true;
  // A value that is not a plain number is ignored and the writer works as usual.
  if (const char* tear = std::getenv(kTearVariable); tear != nullptr) {
    long n = -1;
    if (parseNumber(std::string_view(tear), n)) journal->writer_->tearAfterRows(n);
  }
  return journal;
}

bool RunJournal::writing() const {
  std::lock_guard lock(mutex_);
  return writing_;
}

// Empty means that the path lies outside the picture folder or does not have the name of a run's
// picture; callers then record no path for it.
std::string RunJournal::relativePicturePath(const std::string& absolutePath) const {
  // The "/" belongs to the prefix, or "pics" would also match "pics2/a.tbi".
  const std::string prefix = folder_ + "/";
  if (!text::startsWith(absolutePath, prefix)) return {};
  std::string relative = absolutePath.substr(prefix.size());
  return isJournalPicturePath(relative) ? relative : std::string();
}

// The caller holds mutex_. Writing stays off from here on, and only the first failure is kept for
// takeFailure, since later ones would follow from it.
void RunJournal::failLocked(const std::string& what, const std::string& why) {
  writing_ = false;
  if (failure_.empty()) {
    failure_ = "  断点记录 " + path_ + " " + what + "失败（" + why + "），这次运行如果中断，将不能从记录继续\r\n";
  }
}

// Records that a picture is about to exist. Called before the file is written, it makes sure that
// a run killed in between leaves a path the next run can clean up.
void RunJournal::noteIntent(const std::string& absolutePath) {
  const std::string relative = relativePicturePath(absolutePath);
  if (relative.empty()) return;
  std::lock_guard lock(mutex_);
  // The set lets each path be written once, also when several items share a picture or the path
  // was carried over from the old journal.
  if (!writing_ || !intents_.insert(relative).second) return;
  if (std::string why; !writer_->addIntent(relative, &why)) failLocked("写入", why);
}

bool RunJournal::addCopied(const Copied& item) {
  JournalRow row;
  row.id = item.from.id;
  row.name = item.from.name;
  row.price = item.from.price;
  row.address = item.from.address;
  row.settingsDigest = item.settingsDigest;
  row.lost = item.lost;
  row.failedPictures = item.failedPictures;
  // A failed picture outside the folder keeps its address and cause, with an empty path, which
  // rowProblem accepts.
  for (const JournalFailure& f : item.failures) row.failures.push_back({f.url, relativePicturePath(f.path), f.cause});
  for (const auto& [path, file] : item.pictures) {
    const std::string relative = relativePicturePath(path);
    // Pictures outside the folder are left out, as rowProblem would refuse the whole row for one
    // such path.
    if (!relative.empty()) row.files.push_back({relative, file.size, file.md5});
  }
  // The package row travels beside the record, not inside it, so the long text need not be copied
  // into row first.
  return writeRow(row, item.packageRow);
}

bool RunJournal::addRow(const JournalRow& row) { return writeRow(row, row.packageRow); }

bool RunJournal::writeRow(const JournalRow& row, std::string_view packageRow) {
  std::lock_guard lock(mutex_);
  if (!writing_) return false;
  // Named before the write, so that a row whose write fails still keeps its pictures from
  // removeLeftovers.
  for (const JournalFile& f : row.files) named_.insert(f.path);
  if (std::string why; !writer_->addRow(row, packageRow, &why)) {
    failLocked("写入磁盘", why);
    return false;
  }
  return true;
}

// Saves answers that were received but not used before a stop. assess hands them to matching list
// rows when the journal is continued.
bool RunJournal::keepAnswers(const std::vector<JournalAnswer>& answers) {
  std::lock_guard lock(mutex_);
  if (!writing_) return false;
  if (std::string why; !writer_->addAnswers(answers, &why)) {
    failLocked("写入磁盘", why);
    return false;
  }
  return true;
}

// Gives the message once; later calls return nothing, so the log does not repeat it.
std::optional<std::string> RunJournal::takeFailure() {
  std::lock_guard lock(mutex_);
  if (failure_.empty() || failureTaken_) return std::nullopt;
  failureTaken_ = true;
  return failure_;
}

// Call it when no item is being copied any more: a picture counts as named only once its row is
// handed to writeRow, so those of an item still in work would be deleted.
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
    // Nothing to report: an intent is noted whether or not its file was ever written.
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
    // Both calls report through the error code instead of throwing; a folder that cannot be
    // examined or removed just stays.
    if (fs::is_empty(platform::pathFromUtf8(dir), notEmpty)) fs::remove(platform::pathFromUtf8(dir), notEmpty);
  }
  if (removed > 0) {
    // The summary goes in front of the lines about files that could not be deleted.
    lines.insert(lines.begin(),
                 "  删除了未完成的宝贝留下的 " + number(static_cast<std::uint64_t>(removed)) + " 张图片\r\n");
  }
  return lines;
}

// May be called more than once, and the destructor calls it too. Afterwards the add methods return
// false, while removeLeftovers still works, as it needs only the sets in memory.
void RunJournal::close() {
  std::lock_guard lock(mutex_);
  writer_.reset();
  writing_ = false;
}

bool RunJournal::remove(const std::string& path, std::string* error) { return store::removeJournal(path, error); }

}  // namespace fenlio::engine
