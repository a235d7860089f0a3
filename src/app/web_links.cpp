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

bool openWebAddress(const QString& text, const UrlOpener& opener) {
  const QUrl url = webAddress(text);
  if (!url.isValid() || !opener) return false;
  return opener(url);
}

}  // namespace fenlio::app
