/*
 * Asks one modal question and reports the answer as the dialog's result: the confirm button
 * accepts, the cancel button rejects. The constructor builds the whole layout once, with the red
 * warning line hidden, and setRunUnderway shows or hides that line afterwards. The dialog itself
 * ends nothing.
 */
#include "app/exit_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/pictures.h"

namespace fenlio::app {

ExitDialog::ExitDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("退出程序？"));
  setModal(true);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("exitPicture"));
  icon->setPixmap(picture(QStringLiteral("exit_question"), devicePixelRatioF()));
  icon->setFixedSize(48, 48);

  auto* question = new QLabel(kExitQuestion, this);
  question->setObjectName(QStringLiteral("exitQuestion"));
  warning_ = new QLabel(kExitRunWarning, this);
  warning_->setObjectName(QStringLiteral("exitRunWarning"));
  warning_->setStyleSheet(QStringLiteral("color: #c0392b;"));
  warning_->setWordWrap(true);
  warning_->setVisible(false);

  auto* texts = new QVBoxLayout;
  texts->addStretch();
  texts->addWidget(question);
  texts->addWidget(warning_);
  texts->addStretch();

  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addSpacing(12);
  top->addLayout(texts, 1);

  confirm_ = new QPushButton(QStringLiteral("确 定"), this);
  cancel_ = new QPushButton(QStringLiteral("取 消"), this);
  // Enter must not end the program by accident: the safe answer is the default.
  confirm_->setAutoDefault(false);
  // Enter presses this button, and QDialog turns Escape into a reject, so neither key confirms
  // while the focus is left alone.
  cancel_->setDefault(true);
  connect(confirm_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(confirm_);
  buttons->addWidget(cancel_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 12);
  layout->addLayout(top);
  layout->addSpacing(10);
  layout->addLayout(buttons);
  setMinimumWidth(300);
}

// Works in both directions, so one dialog can be shown again later with a different state. The
// hidden label takes no room in the layout, so the window is refitted after each switch.
void ExitDialog::setRunUnderway(bool underway) {
  warning_->setVisible(underway);
  adjustSize();
}

}  // namespace fenlio::app
