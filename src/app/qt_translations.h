#pragma once
// Qt's own texts (file dialogs, the overwrite question, standard buttons,
// the address box's context menu) in Chinese, like every text of the
// program: the system's Chinese locale, or zh_CN when the system's locale
// is not Chinese. A few texts Qt's translation lacks (the file dialog's
// type column: "Folder", "File Folder") are given here.
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTranslator>

class QCoreApplication;

namespace fenlio::app {

class QtTranslations {
 public:
  // Loads Qt's translation for `system` (or zh_CN) from the first of
  // folders() that has one and installs it; false, with one line on
  // standard error naming the folders, when none is there.
  bool install(QCoreApplication& app, const QLocale& system = QLocale::system());

  // The locales tried for a system locale, in order.
  static QList<QLocale> candidates(const QLocale& system);
  // Where translations are looked for: "translations" beside the program
  // (where a program that brings its own Qt keeps them), then Qt's folder.
  static QStringList folders();
  // The first of them holding qtbase_zh_CN.qm, else Qt's.
  static QString folder();

 private:
  // Answers only for the texts qtbase_zh_CN.qm does not hold.
  class Gaps : public QTranslator {
   public:
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
  };

  QTranslator translator_;
  Gaps gaps_;
};

}  // namespace fenlio::app
