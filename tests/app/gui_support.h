#pragma once
// A Prompter that answers from a script and records what it was asked.
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <vector>

#include "app/prompter.h"

namespace fenlio::testing {

class ScriptedPrompter : public app::Prompter {
 public:
  struct Message {
    QString title;
    QString text;
  };

  void message(QWidget*, const QString& title, const QString& text) override {
    messages.push_back({title, text});
    if (onMessage) onMessage();
  }
  bool confirm(QWidget*, const QString& title, const QString& text) override {
    confirmAsked.push_back({title, text});
    if (confirmAnswers.empty()) return false;
    const bool answer = confirmAnswers.front();
    confirmAnswers.pop_front();
    return answer;
  }
  bool confirmReplace(QWidget*, const QString& text) override {
    replaceAsked.push_back(text);
    if (replaceAnswers.empty()) return false;
    const bool answer = replaceAnswers.front();
    replaceAnswers.pop_front();
    return answer;
  }
  SaveAnswer askSave(QWidget*, bool runUnderway) override {
    ++saveAsked;
    saveAskedDuringRun.push_back(runUnderway);
    if (onSaveAsked) onSaveAsked();
    if (saveAnswers.empty()) return SaveAnswer::Cancel;
    const SaveAnswer answer = saveAnswers.front();
    saveAnswers.pop_front();
    return answer;
  }
  bool confirmExit(QWidget*, bool runUnderway) override {
    exitAsked.push_back(runUnderway);
    if (exitAnswers.empty()) return false;
    const bool answer = exitAnswers.front();
    exitAnswers.pop_front();
    return answer;
  }
  QString saveFileName(QWidget*, const QString& filter, const QString& suffix, const QString& suggested) override {
    lastFilter = filter;
    lastSuffix = suffix;
    lastSuggested = suggested;
    return nextFile();
  }
  UnfinishedRun askUnfinishedRun(QWidget*, const QString& text, bool canContinue) override {
    unfinishedAsked.push_back({text, canContinue});
    if (unfinishedAnswers.empty()) return UnfinishedRun::Cancel;
    const UnfinishedRun answer = unfinishedAnswers.front();
    unfinishedAnswers.pop_front();
    return answer;
  }
  QString openFileName(QWidget*, const QString& filter, const QString& suggested) override {
    lastFilter = filter;
    lastSuggested = suggested;
    return nextFile();
  }

  std::vector<Message> messages;
  std::vector<Message> confirmAsked;  // the questions put with confirm()
  std::deque<bool> confirmAnswers;    // true: "确定"; none left: "取消"
  QStringList replaceAsked;           // the texts of "…已存在，是否替换？"
  std::deque<bool> replaceAnswers;    // true: "替换"; none left: "取消"
  int saveAsked = 0;                  // "配置已修改，是否保存？" put (in the exit confirmation)
  std::vector<bool> saveAskedDuringRun;  // the run-underway flag of each
  std::deque<SaveAnswer> saveAnswers;  // none left: "取消"
  std::function<void()> onSaveAsked;
  std::vector<bool> exitAsked;      // the run-underway flag of each confirmation
  std::deque<bool> exitAnswers;     // true: "确 定"; none left: "取 消"
  std::deque<QString> fileAnswers;  // empty text: cancelled
  struct UnfinishedQuestion {
    QString text;
    bool canContinue = false;
  };
  std::vector<UnfinishedQuestion> unfinishedAsked;
  std::deque<UnfinishedRun> unfinishedAnswers;  // none left: cancelled
  std::function<void()> onMessage;              // called as each message is shown
  QString lastFilter;
  QString lastSuffix;
  QString lastSuggested;  // the file or folder the last file dialog was to show

 private:
  QString nextFile() {
    if (fileAnswers.empty()) return {};
    QString f = fileAnswers.front();
    fileAnswers.pop_front();
    return f;
  }
};

}  // namespace fenlio::testing
