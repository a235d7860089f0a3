#include "app/qt_translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <cstdio>

namespace fenlio::app {

QList<QLocale> QtTranslations::candidates(const QLocale& system) {
  const QLocale simplified(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China);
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

bool QtTranslations::install(QCoreApplication& app, const QLocale& system) {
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
