#pragma once
// The exit confirmation "退出程序？". When a generation run is under way a
// second line says that its package will not be written. With unsaved
// settings the same box asks "配置已修改，是否保存？" with "保存", "不保存"
// and "取消" in place of "确 定" and "取 消": one answer settles both.
#include <QDialog>

class QLabel;
class QPushButton;

namespace fenlio::app {

class ExitDialog : public QDialog {
  Q_OBJECT
 public:
  explicit ExitDialog(QWidget* parent = nullptr);

  void setRunUnderway(bool underway);
  void setUnsavedSettings(bool unsaved);

  enum class Answer { Stay, Exit, SaveAndExit };
  // What the last exec() was answered; closing the box is "取消".
  Answer answer() const { return answer_; }

  QPushButton* confirmButton() const { return confirm_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* discardButton() const { return discard_; }
  QPushButton* cancelButton() const { return cancel_; }
  QLabel* warningLabel() const { return warning_; }
  QLabel* unsavedLabel() const { return unsaved_; }

 private:
  void answerWith(Answer answer);

  QLabel* warning_;
  QLabel* unsaved_;
  QPushButton* confirm_;
  QPushButton* save_;
  QPushButton* discard_;
  QPushButton* cancel_;
  Answer answer_ = Answer::Stay;
};

inline const QString kExitQuestion = QStringLiteral("你是否确定退出程序！");
inline const QString kExitRunWarning = QStringLiteral("正在生成数据包：现在退出，这次的数据包不会写出。");

}  // namespace fenlio::app
