#pragma once
// The copy settings: the working copy shown on the configuration page, its
// store in options.ini, and the two applied values that change only when the
// file is loaded or saved.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "base/rule_settings.h"

namespace fenlio {

// What the configuration page holds. A front end keeps this in step with its
// controls; the run reads it item by item.
struct SettingsPage {  // NOLINT(bugprone-reserved-identifier): names the compiler gives the copied arrays
  bool downloadDescPictures = false;  // "下载描述图片"
  bool taobaoOnly = false;            // "只下载淘宝空间图片"
  bool taobaoOnlyEnabled = true;      // enabled state of that check box
  // Drop-down "描述图片下载失败处理方式：": -1 shows nothing, 0 "保持不变",
  // 1 "删除图片", 2 "重新下载 仍失败删除".
  int failureIndex = -1;
  bool priceAdjust = false;    // "价格调整"
  std::string price = "100";   // percentage
  std::string priceNum = "0";  // decimal places: the percentage never uses them
  bool unifiedStock = false;   // "库存统一为"
  std::string stock = "100";
  std::string search[3];   // "替换一：" .. "替换三："
  std::string replace[3];  // the "-->" boxes
  bool layout4 = false;    // "生成淘宝助理4.X数据" checked (else 5.X)
  RuleSettings rules;      // inner tab "价格与文字规则"
  bool fixTitle = false;   // "标题超过30个汉字时截短" ([CHECK] fix_title)
};

// The drop-down entries in order.
extern const char* const kFailurePolicyEntries[3];

enum class SaveOutcome {
  Saved,            // "已经保存！"
  NoFailurePolicy,  // the four check boxes were written, nothing else: "请设置图片下载失败处理方式"
  WriteFailed,      // the file could not be written; see the error text
};

// The first value of the page the file could not read back whole, or nothing.
std::optional<IniKeyName> firstValueTooLong(const SettingsPage& page);
// "[SECTION] key 的内容太长：…": why such a value is refused.
std::string valueTooLongText(const IniKeyName& at);

class Settings {
 public:
  SettingsPage page() const;
  void setPage(const SettingsPage& page);

  // 0 until first loaded; then 1..3 and 4/5.
  int pictureFailurePolicy() const { return pictureFailurePolicy_.load(); }
  int packageLayout() const { return packageLayout_.load(); }

  // Fills the page from the file (a missing file reads as empty keys) and
  // sets the applied values. Never writes the file. False when the file is
  // there but cannot be read (a folder, a device, too big, no permission):
  // the page is then filled as for a missing file and `error` says why
  // (without the path).
  bool load(const std::string& path, std::string* error = nullptr);
  // After load: the file was read but holds none of the page's keys (empty,
  // binary, another program's file), so the defaults apply. Callers say so:
  // a wrong --options must not pass as the defaults without a word.
  bool fileHeldNoSettings() const { return noSettings_.load(); }
  // After load: the first of the copy settings' keys whose value is longer
  // than the reader takes (it was read cut), or nothing. The rules are read
  // whole and refused by their own checks instead.
  std::optional<IniKeyName> valueReadCut() const {
    std::lock_guard lock(mutex_);
    return tooLong_;
  }
  // The package path the user last chose in the window, kept under [SAVE]
  // "path" for the next start; empty when none is kept.
  static std::string keptPackagePath(const std::string& path);
  // Keeps it, the file's other lines unchanged. A file that cannot be read
  // is not replaced, and a path the file's code page cannot carry is not
  // kept (it would come back as another path): false with why in `error`.
  static bool keepPackagePath(const std::string& path, const std::string& packagePath, std::string* error = nullptr);
  // Writes the page to the file, keeping the file's other sections and keys.
  // The options folder is created when missing. A value the file could not
  // read back whole is not written, nor anything else: WriteFailed, `error`
  // naming the key (valueTooLongText). A file that is there but
  // cannot be read is not replaced (its other keys would be lost): WriteFailed.
  SaveOutcome save(const std::string& path, std::string* error = nullptr);

 private:
  mutable std::mutex mutex_;
  SettingsPage page_;
  std::atomic<int> pictureFailurePolicy_{0};
  std::atomic<int> packageLayout_{0};
  std::atomic<bool> noSettings_{false};
  std::optional<IniKeyName> tooLong_;
};

}  // namespace fenlio
