/*
 * Checks text against the rules for a web address, passes the resulting URL to an opener the
 * caller supplies, and words the failures.
 */
#include "app/web_links.h"

#include <QDesktopServices>

namespace fenlio::app {

UrlOpener desktopUrlOpener() {
  return [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

QUrl webAddress(const QString& text) {
  const QString trimmed = text.trimmed();
  QUrl url(trimmed, QUrl::StrictMode);
  if (!url.isValid() || url.isRelative()) return {};
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return {};
  if (url.host().isEmpty()) return {};
  return url;
}

OpenResult openWebAddress(const QString& text, const UrlOpener& opener) {
  const QUrl url = webAddress(text);
  if (!url.isValid()) return OpenResult::NotWebAddress;
  // Calling an empty std::function would throw, so a missing opener counts as no program.
  if (!opener || !opener(url)) return OpenResult::NoProgram;
  return OpenResult::Opened;
}

QString openFailureText(OpenResult result, const QString& target) {
  switch (result) {
    case OpenResult::Opened:
      break;
    case OpenResult::NotWebAddress:
      return QStringLiteral("这不是网页地址，无法打开：\n%1").arg(target);
    case OpenResult::NoProgram:
      return QStringLiteral("没有找到可以打开它的程序（浏览器或表格程序）：\n%1").arg(target);
  }
  return {};
}

}  // namespace fenlio::app
