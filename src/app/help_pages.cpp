/*
 * Keeps a page's HTML as a template and renders it again whenever the link addresses change. A
 * clicked link goes through openWebAddress with the current opener, and a failure leaves as
 * openFailed.
 */
#include "app/help_pages.h"

#include <QFile>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace fenlio::app {

QString pageText(const QString& resource) {
  QFile f(resource);
  if (!f.open(QIODevice::ReadOnly)) {
    // The fallback carries the same placeholder as a real page, so render fills its link too.
    return QStringLiteral("<p>Fenlio V3.19</p><p><a href=\"{{HELP_PAGE}}\">使用帮助</a></p>");
  }
  return QString::fromUtf8(f.readAll());
}

TextPage::TextPage(const QString& resource, QWidget* parent)
    : QWidget(parent), html_(pageText(resource)), opener_(desktopUrlOpener()) {
  browser_ = new QTextBrowser(this);
  // Links go to the desktop's browser; this pane never loads them itself.
  browser_->setOpenLinks(false);
  browser_->setOpenExternalLinks(false);
  connect(browser_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
    const OpenResult result = openWebAddress(url.toString(), opener_);
    if (result != OpenResult::Opened) emit openFailed(result, url.toString());
  });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(browser_);
  // Shows the text at once; until setLinks is called the placeholders become empty addresses.
  render();
}

void TextPage::setLinks(const QString& helpPage, const QString& failedHelpPage) {
  helpPage_ = helpPage;
  failedHelpPage_ = failedHelpPage;
  render();
}

void TextPage::render() {
  // Works on a copy: replacing inside html_ would use up the placeholders, and a second setLinks
  // would change nothing.
  QString html = html_;
  // Addresses come from the deployment settings: escape them for HTML.
  html.replace(QStringLiteral("{{HELP_PAGE}}"), helpPage_.toHtmlEscaped());
  html.replace(QStringLiteral("{{FAILED_HELP_PAGE}}"), failedHelpPage_.toHtmlEscaped());
  browser_->setHtml(html);
}

}  // namespace fenlio::app
