#pragma once
// The window "复制完成！" that a finished run opens, not modal: the three
// totals, the pictures that failed when any did, and, when an item failed, a
// button to the help page on failures.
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

 signals:
  // The help page could not be opened.
  void openFailed(OpenResult result, const QString& target);

 private:
  QLabel* total_;
  QLabel* copied_;
  QLabel* failed_;
  QLabel* journal_;
  QLabel* banned_;
  QLabel* pictures_;
  QLabel* allowance_;
  QPushButton* help_;
};

}  // namespace fenlio::app
