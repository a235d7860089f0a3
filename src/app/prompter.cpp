#include "app/prompter.h"

#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <algorithm>

#include "app/exit_dialog.h"

namespace fenlio::app {

namespace {
// A folder opens the dialog there; a file is proposed in its folder.
void suggest(QFileDialog& dialog, const QString& suggested) {
  if (suggested.isEmpty()) return;
  if (QFileInfo(suggested).isDir()) {
    dialog.setDirectory(suggested);
  } else {
    dialog.selectFile(suggested);
  }
}

// Asks in `box` with `act` beside 取消, which Enter and Escape give: true for `act`.
bool actOrCancel(QMessageBox& box, const QString& act, QMessageBox::ButtonRole role) {
  QPushButton* yes = box.addButton(act, role);
  QPushButton* no = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  box.setDefaultButton(no);
  box.setEscapeButton(no);
  box.exec();
  return box.clickedButton() == yes;
}

}  // namespace

void setBoundedText(QMessageBox& box, const QString& text) {
  QStringList lines = text.split(QLatin1Char('\n'));
  bool cut = false;
  if (lines.size() > kShownLines) {
    lines = lines.mid(0, kShownLines);
    cut = true;
  }
  int room = kShownLength;
  for (int i = 0; i < lines.size(); ++i) {
    QString& line = lines[i];
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    const int keep = std::min({static_cast<int>(line.size()), kShownLineLength, room});
    if (keep < line.size()) {
      line.truncate(keep);
      lines = lines.mid(0, i + 1);
      cut = true;
      break;
    }
    room -= keep;
  }
  if (cut) {
    lines.last() += QStringLiteral("……");
    lines << QStringLiteral("（全文见“显示详情”）");
  }
  box.setText(lines.join(QLatin1Char('\n')));
  // Plain text: a cut must not leave half a tag, and a message is no markup.
  box.setTextFormat(Qt::PlainText);
  box.setDetailedText(cut ? text : QString());
}

// With "D:/shop/a.dat" and an existing D:/shop, the result is the whole path when `proposeFile`,
// else "D:/shop". The file itself need not exist. A relative path is refused because it would
// resolve against the working folder.
QString dialogStart(const QString& packagePath, bool proposeFile) {
  const QFileInfo package(packagePath);
  if (!packagePath.isEmpty() && package.isAbsolute() && package.dir().exists()) {
    return proposeFile ? package.filePath() : package.absolutePath();
  }
  return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

void Prompter::message(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(parent);
  box.setWindowTitle(title);
  setBoundedText(box, text);
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
}

bool Prompter::confirm(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(parent);
  box.setWindowTitle(title);
  setBoundedText(box, text);
  return actOrCancel(box, QStringLiteral("确定"), QMessageBox::AcceptRole);
}

bool Prompter::confirmReplace(QWidget* parent, const QString& text) {
  QMessageBox box(parent);
  box.setObjectName(QStringLiteral("replaceQuestion"));
  box.setWindowTitle(kNoticeTitle);
  box.setIcon(QMessageBox::Warning);
  setBoundedText(box, text);
  return actOrCancel(box, QStringLiteral("替换"), QMessageBox::DestructiveRole);
}

bool Prompter::confirmExit(QWidget* parent, bool runUnderway) {
  ExitDialog dialog(parent);
  dialog.setRunUnderway(runUnderway);
  return dialog.exec() == QDialog::Accepted;
}

Prompter::SaveAnswer Prompter::askSave(QWidget* parent, bool runUnderway) {
  ExitDialog dialog(parent);
  dialog.setRunUnderway(runUnderway);
  dialog.setUnsavedSettings(true);
  dialog.exec();
  switch (dialog.answer()) {
    case ExitDialog::Answer::SaveAndExit:
      return SaveAnswer::Save;
    case ExitDialog::Answer::Exit:
      return SaveAnswer::Discard;
    case ExitDialog::Answer::Stay:
      break;
  }
  return SaveAnswer::Cancel;
}

Prompter::UnfinishedRun Prompter::askUnfinishedRun(QWidget* parent, const QString& text, bool canContinue) {
  UnfinishedRunQuestion question(parent, text, canContinue);
  question.exec();
  return question.answer();
}

QString Prompter::saveFileName(QWidget* parent, const QString& filter, const QString& defaultSuffix,
                               const QString& suggested) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(filter);
  // Completes a name typed without a suffix, so the path read back below already carries it.
  dialog.setDefaultSuffix(defaultSuffix);
  suggest(dialog, suggested);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

QString Prompter::openFileName(QWidget* parent, const QString& filter, const QString& suggested) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilter(filter);
  suggest(dialog, suggested);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

}  // namespace fenlio::app
