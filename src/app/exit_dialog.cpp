#include "app/exit_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/pictures.h"
#include "app/prompter.h"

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
  unsaved_ = new QLabel(kUnsavedSettingsQuestion, this);
  unsaved_->setObjectName(QStringLiteral("exitUnsavedSettings"));
  unsaved_->setVisible(false);

  auto* texts = new QVBoxLayout;
  texts->addStretch();
  texts->addWidget(question);
  texts->addWidget(warning_);
  texts->addWidget(unsaved_);
  texts->addStretch();

  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addSpacing(12);
  top->addLayout(texts, 1);

  confirm_ = new QPushButton(QStringLiteral("确 定"), this);
  save_ = new QPushButton(QStringLiteral("保存"), this);
  discard_ = new QPushButton(QStringLiteral("不保存"), this);
  cancel_ = new QPushButton(QStringLiteral("取 消"), this);
  save_->setVisible(false);
  discard_->setVisible(false);
  // Enter must not end the program by accident: the safe answer is the default.
  for (QPushButton* b : {confirm_, save_, discard_}) b->setAutoDefault(false);
  cancel_->setDefault(true);
  connect(confirm_, &QPushButton::clicked, this, [this] { answerWith(Answer::Exit); });
  connect(discard_, &QPushButton::clicked, this, [this] { answerWith(Answer::Exit); });
  connect(save_, &QPushButton::clicked, this, [this] { answerWith(Answer::SaveAndExit); });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  // Escape and the close button reject: the program stays as it was.
  connect(this, &QDialog::rejected, this, [this] { answer_ = Answer::Stay; });

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  for (QPushButton* b : {confirm_, save_, discard_, cancel_}) buttons->addWidget(b);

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

void ExitDialog::setUnsavedSettings(bool unsaved) {
  unsaved_->setVisible(unsaved);
  confirm_->setVisible(!unsaved);
  save_->setVisible(unsaved);
  discard_->setVisible(unsaved);
  // The question's own words, as every other "保存 / 不保存 / 取消" box has them.
  cancel_->setText(unsaved ? QStringLiteral("取消") : QStringLiteral("取 消"));
  adjustSize();
}

void ExitDialog::answerWith(Answer answer) {
  answer_ = answer;
  accept();
}

}  // namespace fenlio::app
