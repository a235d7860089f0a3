#pragma once
// The window "复制完成！" that a finished run opens, not modal: the three
// totals and, when something failed, a button to the help page on failures.
#include <QDialog>

#include "app/web_links.h"

class QLabel;
class QPushButton;

namespace fenlio::app {

class FinishedWindow : public QDialog {
  Q_OBJECT
 public:
  FinishedWindow(int total, int copied, int failed, const QString& failedHelpPage, UrlOpener opener,
                 QWidget* parent = nullptr);

  QLabel* totalLabel() const { return total_; }
  QLabel* copiedLabel() const { return copied_; }
  QLabel* failedLabel() const { return failed_; }
  QPushButton* helpButton() const { return help_; }

 private:
  QLabel* total_;
  QLabel* copied_;
  QLabel* failed_;
  QPushButton* help_;
};

}  // namespace fenlio::app
