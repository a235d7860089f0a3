/*
 * Puts each question in a dialog that lives only for the call, runs it with exec() and reduces the
 * outcome to a bool, an answer or a path. The caller therefore waits until the user has replied.
 * Both file dialogs share suggest() for their starting point, and dialogStart() works out a path
 * that suits it.
 */
#include "app/prompter.h"

#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

#include "app/exit_dialog.h"

namespace fenlio::app {

namespace {
// A folder opens the dialog there; a file is proposed in its folder.
void suggest(QFileDialog& dialog, const QString& suggested) {
  if (suggested.isEmpty()) return;
  // isDir() is false for a path that does not exist, so a new file's name, but also a missing
  // folder, goes to selectFile().
  if (QFileInfo(suggested).isDir()) {
    dialog.setDirectory(suggested);
  } else {
    dialog.selectFile(suggested);
  }
}
}  // namespace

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
  box.setText(text);
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
}

bool Prompter::confirm(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(parent);
  box.setWindowTitle(title);
  box.setText(text);
  QPushButton* yes = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
  QPushButton* no = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  // Enter and Escape both land on "取消", so agreeing takes a deliberate choice.
  box.setDefaultButton(no);
  box.setEscapeButton(no);
  box.exec();
  // Compares the button itself, because exec() gives no standard button value for buttons added
  // with custom text.
  return box.clickedButton() == yes;
}

bool Prompter::confirmExit(QWidget* parent, bool runUnderway) {
  ExitDialog dialog(parent);
  dialog.setRunUnderway(runUnderway);
  return dialog.exec() == QDialog::Accepted;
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
