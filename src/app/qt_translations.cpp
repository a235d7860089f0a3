/*
 * Tries the candidate locales in order and installs the first qtbase translation that loads.
 */
#include "app/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <cstdio>

namespace fenlio::app {

QList<QLocale> QtTranslations::candidates(const QLocale& system) {
  const QLocale simplified(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China);
  // For zh_TW the list is zh_TW, then zh_CN; for zh_CN or en_US it is zh_CN alone, so no locale is
  // tried twice.
  if (system.language() == QLocale::Chinese && system != simplified) return {system, simplified};
  return {simplified};
}

QString QtTranslations::folder() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

bool QtTranslations::install(QCoreApplication& app, const QLocale& system) {
  for (const QLocale& locale : candidates(system)) {
    if (translator_.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder())) {
      // The application does not take ownership, so this object must live as long as the
      // translation is wanted.
      app.installTranslator(&translator_);
      return true;
    }
  }
  std::fprintf(stderr, "fenlio: no Chinese translation of Qt (qtbase_zh_CN.qm) in %s; Qt's dialogs stay in English\n",
               qPrintable(folder()));
  return false;
}

}  // namespace fenlio::app
