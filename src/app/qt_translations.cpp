#include "app/qt_translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <cstdio>
#include <cstring>

namespace fenlio::app {

QList<QLocale> QtTranslations::candidates(const QLocale& system) {
  const QLocale simplified(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China);
  // For zh_TW the list is zh_TW, then zh_CN; for zh_CN or en_US it is zh_CN alone, so no locale is
  // tried twice.
  if (system.language() == QLocale::Chinese && system != simplified) return {system, simplified};
  return {simplified};
}

QStringList QtTranslations::folders() {
  return {QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
          QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

QString QtTranslations::folder() {
  const QStringList all = folders();
  for (const QString& f : all) {
    if (QFile::exists(f + QStringLiteral("/qtbase_zh_CN.qm"))) return f;
  }
  return all.back();
}

QString QtTranslations::Gaps::translate(const char* context, const char* sourceText, const char*, int) const {
  if (context == nullptr || sourceText == nullptr || std::strcmp(context, "QAbstractFileIconProvider") != 0) return {};
  // The file dialog's type column, as the Chinese Windows Explorer says it.
  static const struct {
    const char* source;
    const char* chinese;
  } kTypes[] = {{"Drive", "驱动器"},      {"Folder", "文件夹"}, {"File Folder", "文件夹"},
                {"Shortcut", "快捷方式"}, {"Alias", "替身"},    {"Unknown", "未知"}};
  for (const auto& t : kTypes) {
    if (std::strcmp(sourceText, t.source) == 0) return QString::fromUtf8(t.chinese);
  }
  return {};
}

bool QtTranslations::install(QCoreApplication& app, const QLocale& system) {
  // Whatever else is found: every text of the program is Chinese.
  app.installTranslator(&gaps_);
  const QStringList all = folders();
  for (const QString& f : all) {
    for (const QLocale& locale : candidates(system)) {
      if (translator_.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), f)) {
        app.installTranslator(&translator_);
        return true;
      }
    }
  }
  QStringList shown;
  for (const QString& f : all) shown << QDir::toNativeSeparators(f);
  // UTF-8 bytes: through the ANSI code page Windows would make the Chinese "?".
  std::fprintf(stderr, "fenlio: 没有找到 Qt 的中文翻译（qtbase_zh_CN.qm），找过：%s；Qt 自带的对话框会显示英文\n",
               qUtf8Printable(shown.join(QStringLiteral("、"))));
  return false;
}

}  // namespace fenlio::app
