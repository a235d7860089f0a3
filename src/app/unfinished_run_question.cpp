/*
 * Builds the box with the buttons that apply and translates the clicked one into an Answer.
 */
#include "app/unfinished_run_question.h"

#include <QPushButton>

#include "app/prompter.h"

namespace fenlio::app {

UnfinishedRunQuestion::UnfinishedRunQuestion(QWidget* parent, const QString& text, bool canContinue)
    : QMessageBox(parent) {
  setObjectName(QStringLiteral("unfinishedRunQuestion"));
  setWindowTitle(kNoticeTitle);
  setIcon(QMessageBox::Question);
  setBoundedText(*this, text);
  if (canContinue) carryOn_ = addButton(QStringLiteral("继续"), QMessageBox::AcceptRole);
  startOver_ = addButton(QStringLiteral("重新开始"), QMessageBox::DestructiveRole);
  addButton(QStringLiteral("取 消"), QMessageBox::RejectRole);
  setDefaultButton(carryOn_ != nullptr ? carryOn_ : startOver_);
}

UnfinishedRunQuestion::Answer UnfinishedRunQuestion::answer() const {
  // clickedButton() is null until a button is clicked, and carryOn_ is null when "继续" is not
  // offered. Without the null test those two would match and read as Continue.
  if (carryOn_ != nullptr && clickedButton() == carryOn_) return Answer::Continue;
  if (clickedButton() == startOver_) return Answer::StartOver;
  return Answer::Cancel;
}

}  // namespace fenlio::app
