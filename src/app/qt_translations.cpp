#include "app/qt_translations.h"

#include <QCoreApplication>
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
  std::fprintf(stderr, "fenlio: no Chinese translation of Qt (qtbase_zh_CN.qm) in %s; Qt's dialogs stay in English\n",
               qPrintable(all.join(QStringLiteral(" or "))));
  return false;
}

}  // namespace fenlio::app
