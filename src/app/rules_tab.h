#pragma once
// The inner tab "价格与文字规则" of the configuration page: the price tiers,
// ending, decimals and minimum, the three word lists, and a preview of what
// they make of the item list. Checked on every edit (typing once it pauses):
// a field that does not hold is marked, and the page will not save while one is.
#include <QWidget>
#include <vector>

#include "base/rule_settings.h"
#include "base/settings.h"
#include "itemlist/itemlist.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace fenlio::app {

class ProblemLine;
class TypingPause;

class RulesTab : public QWidget {
  Q_OBJECT
 public:
  explicit RulesTab(QWidget* parent = nullptr);

  void showRules(const RuleSettings& rules);
  // What the controls hold, as options.ini stores it.
  RuleSettings rules() const;
  // Every fault found at the last check, one line each; empty when they hold.
  QStringList problems() const { return problems_; }
  // A check still waiting for typing to pause runs now (the working copy
  // and problems() then follow the controls).
  void settle();
  bool priceRuleOn() const;

  // Fills the preview from the rows, with the page's percentage and pairs
  // and its (last good) rules. Makes no request.
  void updatePreview(const std::vector<ItemRow>& rows, const SettingsPage& page);

  QCheckBox* onBox() const { return on_; }
  QTableWidget* tierTable() const { return tiers_; }
  QPushButton* addTierButton() const { return addTier_; }
  QPushButton* removeTierButton() const { return removeTier_; }
  QLineEdit* ending() const { return ending_; }
  QLineEdit* decimals() const { return decimals_; }
  QLineEdit* minimum() const { return minimum_; }
  QPlainTextEdit* replaceList() const { return replaceList_; }
  QPlainTextEdit* deleteList() const { return deleteList_; }
  QPlainTextEdit* bannedList() const { return bannedList_; }
  QTableWidget* previewTable() const { return preview_; }
  ProblemLine* problemLine() const { return problemLine_; }
  // "保存配置": the same save as on the first inner tab, for the whole page.
  QPushButton* saveButton() const { return save_; }

 signals:
  void edited();         // after a change was checked
  void previewWanted();  // the tab came into view

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* buildPriceGroup();
  QWidget* buildWordGroup();
  void check();
  void setTierRow(int row, const QString& from, const QString& to, const QString& mul, const QString& add);

  bool showing_ = false;
  TypingPause* pause_ = nullptr;
  QStringList problems_;
  // Table row of each tier as the rules count them (rows left empty are skipped).
  std::vector<int> tierRows_;

  QCheckBox* on_ = nullptr;
  QTableWidget* tiers_ = nullptr;
  QPushButton* addTier_ = nullptr;
  QPushButton* removeTier_ = nullptr;
  QLineEdit* ending_ = nullptr;
  QLineEdit* decimals_ = nullptr;
  QLineEdit* minimum_ = nullptr;
  QPlainTextEdit* replaceList_ = nullptr;
  QPlainTextEdit* deleteList_ = nullptr;
  QPlainTextEdit* bannedList_ = nullptr;
  ProblemLine* problemLine_ = nullptr;
  QPushButton* save_ = nullptr;
  QTableWidget* preview_ = nullptr;
};

}  // namespace fenlio::app
