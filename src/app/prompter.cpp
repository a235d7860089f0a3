#include "app/prompter.h"

#include <QFileDialog>
#include <QMessageBox>

#include "app/exit_dialog.h"

namespace fenlio::app {

void Prompter::message(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(parent);
  box.setWindowTitle(title);
  box.setText(text);
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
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
  dialog.setDefaultSuffix(defaultSuffix);
  if (!suggested.isEmpty()) dialog.selectFile(suggested);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

QString Prompter::openFileName(QWidget* parent, const QString& filter, const QString& suggested) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilter(filter);
  if (!suggested.isEmpty()) dialog.selectFile(suggested);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

}  // namespace fenlio::app
