#include "base/settings.h"

#include <tuple>

#include "base/filesys.h"
#include "base/inifile.h"
#include "base/paths.h"
#include "base/text.h"

namespace fenlio {

const char* const kFailurePolicyEntries[3] = {"保持不变", "删除图片", "重新下载 仍失败删除"};

namespace {
constexpr const char* kTrue = "真";
constexpr const char* kFalse = "假";
// The second pair's replacement is kept under "to3" and the third's under
// "to2": files written by earlier versions rely on it.
constexpr const char* kSearchKeys[3] = {"1", "2", "3"};
// For the pair at index 1, the search text is under "2" and its replacement under "to3".
constexpr const char* kReplaceKeys[3] = {"to1", "to3", "to2"};
constexpr const char* kPathKey = "path";
}  // namespace

SettingsPage Settings::page() const {
  std::lock_guard lock(mutex_);
  return page_;
}

void Settings::setPage(const SettingsPage& page) {
  std::lock_guard lock(mutex_);
  page_ = page;
}

bool Settings::load(const std::string& path, std::string* error) {
  IniFile ini;
  ini.load(path);
  const bool readable = ini.status() != IniFile::LoadStatus::Unreadable;
  if (!readable && error != nullptr) *error = ini.loadError();
  // Every key the page reads; a file that holds none of them is no settings
  // file at all (binary data, another program's file), though it reads.
  bool anyKey = false;
  std::optional<IniKeyName> tooLong;
  const auto read = [&](const char* section, const char* key) {
    std::optional<std::string> v = ini.value(section, key);
    anyKey = anyKey || v.has_value();
    if (!tooLong && v && !IniFile::fits(*ini.wholeValue(section, key))) {
      tooLong = IniKeyName{section, key};
    }
    return v.value_or(std::string());
  };
  std::lock_guard lock(mutex_);
  SettingsPage& p = page_;
  p.downloadDescPictures = read("DL_PIC", "download") == kTrue;
  p.taobaoOnly = read("DL_PIC", "taobao_only") == kTrue;
  p.priceAdjust = read("PR_INFO", "p_type") == kTrue;
  p.unifiedStock = read("PR_INFO", "n_type") == kTrue;
  p.taobaoOnlyEnabled = p.downloadDescPictures;
  const std::string fall = read("DL_PIC", "fall");
  if (fall.empty()) {
    p.failureIndex = 2;
    pictureFailurePolicy_ = 3;
  } else if (fall == "1" || fall == "2" || fall == "3") {
    p.failureIndex = fall[0] - '1';
    pictureFailurePolicy_ = fall[0] - '0';
  }
  p.price = read("PR_INFO", "price");
  p.priceNum = read("PR_INFO", "price_num");
  p.stock = read("PR_INFO", "num");
  for (int i = 0; i < 3; ++i) p.search[i] = read("REPLACE", kSearchKeys[i]);
  for (int i = 0; i < 3; ++i) p.replace[i] = read("REPLACE", kReplaceKeys[i]);
  p.layout4 = read("SAVE", "type") == "4";
  p.fixTitle = read("CHECK", "fix_title") == kTrue;
  read("SAVE", kPathKey);
  // The rules and the window's own choices count as settings too, though
  // they are read elsewhere.
  for (const auto& [section, key] : {std::pair{"PRICE_RULE", "on"}, {"PRICE_RULE", "tiers"}, {"PRICE_RULE", "ending"},
                                     {"PRICE_RULE", "decimals"}, {"PRICE_RULE", "min"}, {"WORD_REPLACE", "1"},
                                     {"WORD_DELETE", "1"}, {"WORD_BANNED", "1"}, {"RECORD", "NEW_ONLY"}}) {
    anyKey = anyKey || ini.value(section, key).has_value();
  }
  noSettings_ = ini.status() == IniFile::LoadStatus::Loaded && !anyKey;
  tooLong_ = tooLong;
  packageLayout_ = p.layout4 ? 4 : 5;
  p.rules = readRuleSettings(ini, p.priceNum);
  return readable;
}

std::string Settings::keptPackagePath(const std::string& path) {
  IniFile ini;
  ini.load(path);
  return ini.read("SAVE", kPathKey);
}

bool Settings::keepPackagePath(const std::string& path, const std::string& packagePath, std::string* error) {
  if (text::gbkToUtf8(text::utf8ToGbk(packagePath)) != packagePath) {
    if (error != nullptr) *error = "路径中有配置文件（GBK 编码）无法保存的字符";
    return false;
  }
  IniFile ini;
  if (!ini.load(path) && ini.status() == IniFile::LoadStatus::Unreadable) {
    if (error != nullptr) *error = "原文件无法读取，没有覆盖它：" + ini.loadError();
    return false;
  }
  if (!ini.write("SAVE", kPathKey, packagePath)) {
    if (error != nullptr) *error = valueTooLongText({"SAVE", kPathKey});
    return false;
  }
  files::makeDirectories(paths::parentOf(path));
  return ini.save(path, error);
}

std::optional<IniKeyName> firstValueTooLong(const SettingsPage& p) {
  for (const auto& [section, key, value] :
       {std::tuple{"PR_INFO", "price", &p.price}, {"PR_INFO", "price_num", &p.priceNum}, {"PR_INFO", "num", &p.stock},
        {"REPLACE", kSearchKeys[0], &p.search[0]}, {"REPLACE", kSearchKeys[1], &p.search[1]},
        {"REPLACE", kSearchKeys[2], &p.search[2]}, {"REPLACE", kReplaceKeys[0], &p.replace[0]},
        {"REPLACE", kReplaceKeys[1], &p.replace[1]}, {"REPLACE", kReplaceKeys[2], &p.replace[2]}}) {
    if (!IniFile::fits(*value)) return IniKeyName{section, key};
  }
  return firstValueTooLong(p.rules);
}

std::string valueTooLongText(const IniKeyName& at) {
  return "[" + at.section + "] " + at.key + " 的内容太长：配置文件中每一项最多 " +
         std::to_string(IniFile::kLongestValue) + " 字节（GBK 编码），多出的部分读不回来";
}

SaveOutcome Settings::save(const std::string& path, std::string* error) {
  const SettingsPage p = page();
  // Nothing is written that would come back cut.
  if (const auto at = firstValueTooLong(p)) {
    if (error != nullptr) *error = valueTooLongText(*at);
    return SaveOutcome::WriteFailed;
  }
  IniFile ini;
  if (!ini.load(path) && ini.status() == IniFile::LoadStatus::Unreadable) {
    if (error != nullptr) *error = "原文件无法读取，没有覆盖它：" + ini.loadError();
    return SaveOutcome::WriteFailed;
  }
  files::makeDirectories(paths::parentOf(path));
  auto flag = [](bool b) { return b ? kTrue : kFalse; };
  ini.write("DL_PIC", "download", flag(p.downloadDescPictures));
  ini.write("DL_PIC", "taobao_only", flag(p.taobaoOnly));
  ini.write("PR_INFO", "p_type", flag(p.priceAdjust));
  ini.write("PR_INFO", "n_type", flag(p.unifiedStock));
  if (p.failureIndex < 0 || p.failureIndex > 2) {
    if (!ini.save(path, error)) return SaveOutcome::WriteFailed;
    return SaveOutcome::NoFailurePolicy;
  }
  ini.write("DL_PIC", "fall", std::to_string(p.failureIndex + 1));
  ini.write("PR_INFO", "price", p.price);
  ini.write("PR_INFO", "price_num", p.priceNum);
  ini.write("PR_INFO", "num", p.stock);
  for (int i = 0; i < 3; ++i) ini.write("REPLACE", kSearchKeys[i], p.search[i]);
  for (int i = 0; i < 3; ++i) ini.write("REPLACE", kReplaceKeys[i], p.replace[i]);
  ini.write("SAVE", "type", p.layout4 ? "4" : "5");
  // Files from before the check stay as they were until it is turned on.
  if (p.fixTitle || ini.value("CHECK", "fix_title")) ini.write("CHECK", "fix_title", flag(p.fixTitle));
  writeRuleSettings(ini, p.rules, p.priceNum);
  if (!ini.save(path, error)) return SaveOutcome::WriteFailed;
  pictureFailurePolicy_ = p.failureIndex + 1;
  packageLayout_ = p.layout4 ? 4 : 5;
  return SaveOutcome::Saved;
}

}  // namespace fenlio
