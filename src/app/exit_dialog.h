#pragma once
// The exit confirmation "退出程序？". When a generation run is under way a
// second line says that its package will not be written.
#include <QDialog>

class QLabel;
class QPushButton;

namespace fenlio::app {

class ExitDialog : public QDialog {
  Q_OBJECT
 public:
  explicit ExitDialog(QWidget* parent = nullptr);

  void setRunUnderway(bool underway);

  QPushButton* confirmButton() const { return confirm_; }
  QPushButton* cancelButton() const { return cancel_; }
  QLabel* warningLabel() const { return warning_; }

 private:
  QLabel* warning_;
  QPushButton* confirm_;
  QPushButton* cancel_;
};

inline const QString kExitQuestion = QStringLiteral("你是否确定退出程序！");
inline const QString kExitRunWarning = QStringLiteral("正在生成数据包：现在退出，这次的数据包不会写出。");

}  // namespace fenlio::app
