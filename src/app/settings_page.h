#pragma once
// The configuration page (tab "配置", inner tabs "宝贝采集设置" and
// "价格与文字规则"). Its controls are the working copy of the settings: every
// edit goes to Settings (typing once it pauses), where a run reads it (rules
// only once they hold; until then the last good ones stay). "保存配置", on both inner tabs,
// writes the whole page to options.ini, and refuses while a field of either
// tab is marked.
#include <QStringList>
#include <QWidget>
#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace fenlio {
class ItemList;
class Settings;
struct SettingsPage;
}  // namespace fenlio

namespace fenlio::app {

class Prompter;
class ProblemLine;
class RulesTab;
class TypingPause;

class ConfigPage : public QWidget {
  Q_OBJECT
 public:
  ConfigPage(Settings& settings, Prompter& prompter, QWidget* parent = nullptr);
  ~ConfigPage() override;

  void setOptionsPath(const std::string& path) { optionsPath_ = path; }
  const std::string& optionsPath() const { return optionsPath_; }
  // The list the rules' preview shows; it must outlive the page.
  void setPreviewList(const ItemList* list) { previewList_ = list; }

  // Fills the page from the file and sets the applied values.
  void loadSettings();
  // The handler of "保存配置". True when the whole page is in the file.
  // A refusal is always said; "已经保存！" only when `notice` is Said (at
  // exit the program's end says it).
  enum class Notice { Said, Quiet };
  bool saveSettings(Notice notice = Notice::Said);
  // The page differs from what was last loaded or saved, on either tab.
  bool unsaved() const;
  // Before a run, which uses what is saved: offers to save an unsaved page.
  // True when the run may start.
  bool saveBeforeRun();
  // Checks still waiting for typing to pause run now: the working copy,
  // the marks and the preview follow the controls.
  void settle();
  // What the first inner tab holds that a run or the file cannot use, one
  // line each; empty when it all holds.
  QStringList copyProblems() const { return copyProblems_; }

  // The controls, for the window and for tests.
  QCheckBox* downloadPictures() const { return download_; }
  QCheckBox* taobaoOnly() const { return taobaoOnly_; }
  QComboBox* failurePolicy() const { return failure_; }
  QCheckBox* priceAdjust() const { return priceAdjust_; }
  QLineEdit* price() const { return price_; }
  QLineEdit* priceDigits() const { return priceNum_; }
  QCheckBox* unifiedStock() const { return unifiedStock_; }
  QCheckBox* fixTitle() const { return fixTitle_; }
  QLineEdit* stock() const { return stock_; }
  QLineEdit* search(int i) const { return search_[i]; }
  QLineEdit* replacement(int i) const { return replace_[i]; }
  QRadioButton* layout4() const { return layout4_; }
  QRadioButton* layout5() const { return layout5_; }
  QPushButton* saveButton() const { return save_; }
  RulesTab* rulesTab() const { return rules_; }
  ProblemLine* copyProblemLine() const { return copyProblemLine_; }

 private:
  QWidget* buildSettingsTab();
  void showPage(const SettingsPage& page);
  void pushPage();
  void refreshPreview();
  // The controls as they are (the rules too, holding or not).
  SettingsPage controlsPage() const;
  void checkCopySettings(const SettingsPage& page);

  Settings& settings_;
  Prompter& prompter_;
  std::string optionsPath_;
  const ItemList* previewList_ = nullptr;
  bool showing_ = false;
  TypingPause* pause_ = nullptr;
  // What the file holds, as the page showed it after the last load or save.
  std::unique_ptr<SettingsPage> saved_;
  QStringList copyProblems_;

  QCheckBox* download_ = nullptr;
  QCheckBox* taobaoOnly_ = nullptr;
  QComboBox* failure_ = nullptr;
  QCheckBox* priceAdjust_ = nullptr;
  QLineEdit* price_ = nullptr;
  QLineEdit* priceNum_ = nullptr;
  QCheckBox* unifiedStock_ = nullptr;
  QCheckBox* fixTitle_ = nullptr;  // "标题超过30个汉字时截短"
  QLineEdit* stock_ = nullptr;
  QLineEdit* search_[3] = {};
  QLineEdit* replace_[3] = {};
  QRadioButton* layout4_ = nullptr;
  QRadioButton* layout5_ = nullptr;
  QPushButton* save_ = nullptr;
  RulesTab* rules_ = nullptr;
  ProblemLine* copyProblemLine_ = nullptr;
};

inline const QString kSaveBeforeRunQuestion =
    QStringLiteral("配置已修改，生成数据包用的是保存后的配置。\n现在保存配置并开始生成吗？");

// The replacement group's note, with the line break of the page.
inline const QString kReplaceNote = QStringLiteral(
    "说明： 替换只是简单的替换，比如QQ、手机号等\r\n       替换的对象是 宝贝标题跟宝贝描述信息里面的内容");

}  // namespace fenlio::app
