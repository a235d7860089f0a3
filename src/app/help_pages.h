#pragma once
// The start and help tabs: this program's own introduction and help text,
// shipped as resources, with the links of the deployment settings. Links
// open in the desktop's browser, and only web addresses are opened.
#include <QWidget>

#include "app/web_links.h"

class QTextBrowser;

namespace fenlio::app {

class TextPage : public QWidget {
  Q_OBJECT
 public:
  // resource: the HTML text, e.g. ":/text/start.html".
  TextPage(const QString& resource, QWidget* parent = nullptr);

  // Fills the text's "{{HELP_PAGE}}" and "{{FAILED_HELP_PAGE}}" with these addresses.
  void setLinks(const QString& helpPage, const QString& failedHelpPage);
  void setUrlOpener(UrlOpener opener) { opener_ = std::move(opener); }

  QTextBrowser* browser() const { return browser_; }

 signals:
  // A link that could not be opened.
  void openFailed(OpenResult result, const QString& target);

 private:
  void render();

  QString html_;
  QString helpPage_;
  QString failedHelpPage_;
  QTextBrowser* browser_;
  UrlOpener opener_;
};

// The page's text from the resources; a short fallback when it is missing.
QString pageText(const QString& resource);

}  // namespace fenlio::app
