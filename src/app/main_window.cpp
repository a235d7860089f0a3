/*
 * Builds the main window and decides which page and input mode the user may switch to. A toolbar
 * click reaches switchPage(), which checks positionAllowed(), shows the page's banner and tab, and
 * changes the mode if the page has one. The setters for recognition, crawling and a generation run
 * record what is under way and lock the controls that would disturb it. Closing the window and the
 * exit position both go through the tray's exit object.
 */
#include "app/main_window.h"

#include <QCloseEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/address_box.h"
#include "app/app_context.h"
#include "app/collection_tab.h"
#include "app/features.h"
#include "app/help_pages.h"
#include "app/item_list_view.h"
#include "app/log_view.h"
#include "app/prompter.h"
#include "app/settings_page.h"
#include "app/toolbar_modes.h"
#include "app/tray_exit.h"
#include "app/tray_icon.h"
#include "app/watch_dialog.h"

namespace fenlio::app {

MainWindow::MainWindow(AppContext& context, Prompter& prompter, QWidget* parent)
    : QWidget(parent), context_(context), prompter_(prompter) {
  setObjectName(QStringLiteral("mainWindow"));
  setWindowTitle(kWindowCaption);
  // The designed size; start-up sets the final height.
  resize(703, 668);

  header_ = new HeaderStrip(this);
  banner_ = new ModeBanner(this);
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("mainTabs"));
  start_ = new TextPage(QStringLiteral(":/text/start.html"), tabs_);
  collection_ = new CollectionTab(context_.items, context_.inputMode, prompter_, tabs_);
  config_ = new ConfigPage(context_.settings, prompter_, tabs_);
  config_->setPreviewList(&context_.items);
  help_ = new TextPage(QStringLiteral(":/text/help.html"), tabs_);
  tabs_->addTab(start_, QStringLiteral("开始"));
  tabs_->addTab(collection_, QStringLiteral("采集"));
  tabs_->addTab(config_, QStringLiteral("配置"));
  tabs_->addTab(help_, QStringLiteral("帮助"));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 3);
  layout->setSpacing(0);
  layout->addWidget(header_);
  layout->addWidget(banner_);
  layout->addWidget(tabs_, 1);

  trayIcon_ = new TrayIcon(this, this);
  tray_ = new TrayExit(this, prompter_, *trayIcon_, this);
  connect(trayIcon_, &TrayIcon::activationRequested, this, &MainWindow::bringToFront);
  connect(trayIcon_, &TrayIcon::exitRequested, tray_, &TrayExit::confirmExit);
  // A watch run writes packages too: leaving it is warned of the same way.
  tray_->setRunUnderway([this] {
    // Evaluated when the tray asks, not here. features_ is still null at this point, hence the
    // test.
    return runUnderway_ || (features_ && features_->watchDialog() != nullptr && features_->watchDialog()->running());
  });
  collection_->logView()->attach(context_.log);
  connect(collection_->listView(), &ItemListView::openFailed, this, &MainWindow::reportOpenFailure);
  connect(start_, &TextPage::openFailed, this, &MainWindow::reportOpenFailure);
  connect(help_, &TextPage::openFailed, this, &MainWindow::reportOpenFailure);
  // Made last because it receives the whole window and can then reach the finished pages, tray and
  // log.
  features_ = std::make_unique<Features>(*this);
}

// Features refers to this window, so it goes first, while the child widgets and other members
// still exist.
MainWindow::~MainWindow() { features_.reset(); }

void MainWindow::buildToolbar() {
  // A second connection would make every click switch the page twice.
  if (toolbarBuilt_) return;
  toolbarBuilt_ = true;
  connect(header_, &HeaderStrip::positionClicked, this, &MainWindow::switchPage);
}

void MainWindow::bringToFront() {
  // Clears only the minimised bit, so a maximised window comes back maximised.
  setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

void MainWindow::switchPage(int position) {
  // Handled before the permission check: leaving stays possible during recognition or a crawl.
  if (position == kExitPosition) {
    tray_->confirmExit();
    return;
  }
  const PageSwitch* page = pageSwitchFor(position);
  if (page == nullptr || !positionAllowed(position)) return;
  banner_->show(QString::fromUtf8(page->picture), QString::fromUtf8(page->bannerText));
  tabs_->setCurrentIndex(page->tab);
  // A page without a mode changes only the tab and leaves the input mode as it was.
  if (page->mode != nullptr) changeMode(page->mode);
}

void MainWindow::changeMode(const std::string& mode) {
  collection_->setAddressCaption(QString::fromStdString(addressCaptionFor(mode)));
  // Choosing the current mode again keeps what the user typed.
  if (context_.inputMode.get() != mode) {
    collection_->addressBox()->setText(QString::fromStdString(placeholderFor(mode)));
  }
  // Set after the comparison above, which needs the old mode. Going from "单品" to "列表" puts the new
  // prompt in the address box; choosing "列表" again leaves the box alone.
  context_.inputMode.set(mode);
}

bool MainWindow::positionAllowed(int position) const {
  if (position == kExitPosition) return true;
  if (recognizing_) return false;
  const PageSwitch* page = pageSwitchFor(position);
  // A crawl holds its mode: while "店铺" is crawled, the positions for "单品" and "列表" are off, while
  // "店铺" and pages without a mode stay open.
  if (crawling_ && page != nullptr && page->mode != nullptr) return context_.inputMode.get() == page->mode;
  return true;
}

void MainWindow::updateToolbar() {
  for (int position = 1; position <= kExitPosition; ++position) {
    // A position may have no button, so the pointer is tested.
    if (QToolButton* b = header_->button(position)) b->setEnabled(positionAllowed(position));
  }
}

void MainWindow::setRecognizing(bool on) {
  recognizing_ = on;
  updateToolbar();
  // The tab bar changes pages without passing through switchPage(), so it has to be locked
  // separately from the toolbar.
  tabs_->tabBar()->setEnabled(!on);
  config_->setEnabled(!on);
  collection_->setInputLocked(on);
}

void MainWindow::setCrawling(bool on) {
  crawling_ = on;
  // Unlike recognition, a crawl leaves the tab bar, settings page and address input as they are.
  updateToolbar();
}

void MainWindow::reportOpenFailure(OpenResult result, const QString& target) {
  // Any result other than NotWebAddress is logged as having no program to open the target.
  const char* cause = result == OpenResult::NotWebAddress ? "（不是网页地址）" : "（没有可以打开它的程序）";
  context_.log.append("  无法打开：" + target.toStdString() + cause + "\r\n");
  prompter_.message(this, kNoticeTitle, openFailureText(result, target));
}

void MainWindow::setRunUnderway(bool underway) {
  // The tray's exit check reads this flag, while the call below locks the list against edits for
  // the length of the run.
  runUnderway_ = underway;
  collection_->setListLocked(underway);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The program ends only through the exit confirmation.
  event->ignore();
  tray_->onCloseRequest();
}

void MainWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange) header_->update();
  QWidget::changeEvent(event);
}

}  // namespace fenlio::app
