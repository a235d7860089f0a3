#pragma once
// Every question and message box the program puts to the user goes through
// one Prompter, so that tests can answer them without a person.
#include <QString>

#include "app/unfinished_run_question.h"

class QMessageBox;
class QWidget;

namespace fenlio::app {

class Prompter {
 public:
  virtual ~Prompter() = default;

  // A message box with a single OK button.
  virtual void message(QWidget* parent, const QString& title, const QString& text);
  // A question with "确定" and "取消" ("取消" is the default); true for "确定".
  virtual bool confirm(QWidget* parent, const QString& title, const QString& text);
  // A file the user did not ask to lose stands where something is to be
  // written: "替换" and "取消" ("取消" is the default; closing the box answers
  // it too); true for "替换".
  virtual bool confirmReplace(QWidget* parent, const QString& text);
  // The exit confirmation "退出程序？"; true when "确 定" was chosen. A run
  // under way is warned of in it.
  virtual bool confirmExit(QWidget* parent, bool runUnderway);
  // The same confirmation with unsaved settings: it also asks "配置已修改，
  // 是否保存？", with "保存", "不保存" and "取消" (the default; closing the box
  // answers it too). One box, so that one answer settles both.
  enum class SaveAnswer { Save, Discard, Cancel };
  virtual SaveAnswer askSave(QWidget* parent, bool runUnderway);
  // "生成数据包" on a package with an unfinished run: "继续" carries it on,
  // "重新开始" discards it; closing the box answers Cancel. Without
  // `canContinue` only "重新开始" is offered.
  using UnfinishedRun = UnfinishedRunQuestion::Answer;
  virtual UnfinishedRun askUnfinishedRun(QWidget* parent, const QString& text, bool canContinue);
  // A save dialog; empty when cancelled. `filter` is a Qt name filter.
  // `suggested` is a file to propose, or a folder to open in.
  virtual QString saveFileName(QWidget* parent, const QString& filter, const QString& defaultSuffix,
                               const QString& suggested);
  // An open dialog for an existing file; empty when cancelled. `suggested`
  // as for saveFileName.
  virtual QString openFileName(QWidget* parent, const QString& filter, const QString& suggested);
};

// Puts `text` into a message box at a size the screen can hold: at most
// kShownLines lines of at most kShownLineLength characters, kShownLength
// characters in all. Whatever that
// cuts is marked with "……" and the whole text is in the box's details.
// Every message box of the window sets its text this way.
void setBoundedText(QMessageBox& box, const QString& text);
inline constexpr int kShownLines = 16;
inline constexpr int kShownLineLength = 120;
inline constexpr int kShownLength = 600;

inline const QString kUnsavedSettingsQuestion = QStringLiteral("配置已修改，是否保存？");

// Where a file dialog opens: the package path's folder when it exists (the
// path itself when `proposeFile`), else the user's documents folder; never
// the working folder the program was started from.
QString dialogStart(const QString& packagePath, bool proposeFile);

// Messages are titled "提示" unless a command names another title.
inline const QString kNoticeTitle = QStringLiteral("提示");

}  // namespace fenlio::app
