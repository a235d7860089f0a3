#pragma once
// The window "复制完成！" that a finished run opens, not modal: the three
// totals, the pictures that failed when any did, the check's findings, and,
// when an item failed, a button to the help page on failures; the run's
// report opens from it, and its failed pictures can be fetched again.
#include <QDialog>

#include "app/web_links.h"

class QLabel;
class QPushButton;

namespace fenlio::app {

struct RunTotals {
  int total = 0;
  int copied = 0;
  int failed = 0;
  int fromJournal = 0;  // of `copied`, taken from an unfinished earlier run
  int banned = 0;       // of `failed`, kept out for a banned word
  int failedPictures = 0;
  int checkFindings = 0;  // "检查提示"
  QString reportPath;     // empty when no report was written
  // The gateway's allowance ended the run: "接口调用额度已用完：..." (else empty).
  QString allowanceSpent;
};

class FinishedWindow : public QDialog {
  Q_OBJECT
 public:
  FinishedWindow(const RunTotals& totals, const QString& failedHelpPage, UrlOpener opener, QWidget* parent = nullptr);

  QLabel* totalLabel() const { return total_; }
  QLabel* copiedLabel() const { return copied_; }
  QLabel* failedLabel() const { return failed_; }
  QLabel* journalLabel() const { return journal_; }
  QLabel* bannedLabel() const { return banned_; }
  QLabel* picturesLabel() const { return pictures_; }
  QLabel* allowanceLabel() const { return allowance_; }
  QPushButton* helpButton() const { return help_; }
  QLabel* checkLabel() const { return check_; }
  QPushButton* reportButton() const { return report_; }
  QPushButton* repairButton() const { return repair_; }

  // A repair asked for with the button has ended: its closing line (or why
  // it was refused), the pictures that still failed (-1: refused) and those
  // it fetched.
  void repairFinished(const QString& summary, int stillFailed, int fetched);

 signals:
  // The help page could not be opened.
  void openFailed(OpenResult result, const QString& target);
  // "重新下载失败的图片" was pressed (the button stays disabled until
  // repairFinished).
  void repairRequested();

 private:
  QLabel* total_;
  QLabel* copied_;
  QLabel* failed_;
  QLabel* journal_;
  QLabel* banned_;
  QLabel* pictures_;
  QLabel* allowance_;
  QPushButton* help_;
  QLabel* check_;
  QPushButton* report_;
  QPushButton* repair_;
  QLabel* repairResult_;
  int failedPictures_ = 0;  // as "图片下载失败" shows it
};

}  // namespace fenlio::app
