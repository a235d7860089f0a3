#pragma once
// The question "生成数据包" puts when the package has an unfinished run:
// "继续" carries it on, "重新开始" discards it, "取 消" (or closing the box)
// starts nothing.
#include <QMessageBox>

class QPushButton;

namespace fenlio::app {

class UnfinishedRunQuestion : public QMessageBox {
  Q_OBJECT
 public:
  enum class Answer { Continue, StartOver, Cancel };

  // Without `canContinue` only "重新开始" and "取 消" are offered.
  UnfinishedRunQuestion(QWidget* parent, const QString& text, bool canContinue);

  // What the button the user chose means (Cancel before any was chosen).
  Answer answer() const;

 private:
  QPushButton* carryOn_ = nullptr;
  QPushButton* startOver_ = nullptr;
};

}  // namespace fenlio::app
