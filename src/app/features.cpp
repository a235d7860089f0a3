#include "app/features.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <set>

#include "app/address_box.h"
#include "app/app_context.h"
#include "app/collection_tab.h"
#include "app/copy_record.h"
#include "app/item_list_model.h"
#include "app/item_list_view.h"
#include "app/list_actions.h"
#include "app/main_window.h"
#include "app/run_controller.h"
#include "app/prompter.h"
#include "app/rules_tab.h"
#include "app/settings_page.h"
#include "app/shown_path.h"
#include "app/startup.h"
#include "app/watch_dialog.h"
#include "app/tray_exit.h"
#include "collector/collector.h"
#include "itemlist/list_autosave.h"
#include "watch/copy_status.h"

namespace fenlio::app {

Features::Features(MainWindow& window)
    : window_(window),
      run_(std::make_unique<RunController>(window)),
      lists_(std::make_unique<ListActions>(window)),
      processEnd_(endProgramNow) {
  CollectionTab* tab = window_.collection();
  connect(tab->addButton(), &QPushButton::clicked, this, &Features::addToList);
  connect(tab->addressBox(), &QLineEdit::returnPressed, this, &Features::addToList);
  // "确 定" ends the process at once; the saved list must be complete first.
  window_.trayExit()->setExitProgram([this](int code) {
    flushAutosave();
    processEnd_(code);
  });
  // Typed settings are not lost without a question.
  window_.trayExit()->setSettingsHooks([this] { return window_.configPage()->unsaved(); },
                                       [this] { return window_.configPage()->saveSettings(ConfigPage::Notice::Quiet); });
  connect(tab->newOnlyBox(), &QCheckBox::toggled, this, &Features::saveNewOnly);
  connect(tab->watchButton(), &QPushButton::clicked, this, &Features::openWatchDialog);
  // Rows that come in by any way get their state from the record.
  tab->model()->setStatusLookup([this](const std::vector<ItemRow>& rows) {
    AppContext& ctx = window_.context();
    if (!ctx.record) return std::map<std::string, QString>();
    const std::string banned = watch::bannedRulesDigest(window_.configPage()->rulesTab()->rules());
    return recordedStatuses(*ctx.record, rows, banned, ctx.log);
  });
  crawlWatch_.setInterval(200);
  connect(&crawlWatch_, &QTimer::timeout, this, &Features::watchCrawl);
}

Features::~Features() {
  // Helper threads may be waiting for the window thread (this one) to carry
  // out a list operation: take the list off the window first, then let them end.
  window_.collection()->model()->detachFromList();
  if (collector_) collector_->requestStop();
  watchDialog_.reset();
  run_.reset();
  if (recognizer_.joinable()) recognizer_.join();
  lists_.reset();
  collector_.reset();
  autosave_.reset();
}

void Features::startAutosave(bool restore) {
  AppContext& ctx = window_.context();
  autosave_ = std::make_unique<ListAutosave>(ctx.items, ListAutosave::defaultPath(), &ctx.log);
  if (restore) autosave_->restore();
}

void Features::flushAutosave() {
  if (autosave_) autosave_->flush();
}

bool Features::crawling() const { return collector_ && collector_->crawlRunning(); }

void Features::setRecognizing(bool on) {
  recognizing_ = on;
  window_.setRecognizing(on);
}

void Features::addToList() {
  if (recognizing_) return;
  // Blanks are no address: nothing happens and nothing is said.
  if (window_.collection()->addressBox()->text().trimmed().isEmpty()) return;
  AppContext& ctx = window_.context();
  // Without a mode the collector would do nothing at all: say what is missing.
  if (ctx.inputMode.get().empty()) {
    window_.collection()->showModeHint();
    ctx.log.append(kModeHintLine);
    return;
  }
  if (!collector_) {
    collector_ = std::make_unique<collector::Collector>(ctx.items, ctx.log, ctx.deployment, ctx.inputMode.reader());
  }
  const std::string address = window_.collection()->addressBox()->text().toStdString();
  // A crawl still running keeps its own tally (this press is refused then).
  if (ctx.record && !crawling()) {
    std::set<std::string> ids;
    for (const ItemRow& row : ctx.items.rows()) ids.insert(row.id);
    const bool newOnly = window_.collection()->newOnlyBox()->isChecked();
    tally_ = std::make_shared<watch::CollectTally>(ctx.record.get(),
                                                   newOnly ? watch::Admit::NewOnly : watch::Admit::All, ids);
    tallyShop_ = watch::shopKey(ctx.inputMode.get(), address);
    collector_->setRowFilter([tally = tally_](const ItemRow& row) { return tally->consider(row); });
  }
  setRecognizing(true);
  // A fetch can take up to its time limit: the window keeps painting meanwhile,
  // and the rows reach the list through its executor.
  collector::Collector* collector = collector_.get();
  recognizer_ = std::thread([this, collector, address] {
    const int outcome = static_cast<int>(collector->recognizeAddress(address));
    QMetaObject::invokeMethod(
        this, [this, outcome] { onRecognized(outcome); }, Qt::QueuedConnection);
  });
}

void Features::onRecognized(int outcome) {
  if (recognizer_.joinable()) recognizer_.join();
  setRecognizing(false);
  using Outcome = collector::Collector::Outcome;
  if (outcome == static_cast<int>(Outcome::RowAdded)) {
    // The new row is the last one: show it. Selecting it during a run would
    // have the run's end remove it with the copied rows, so then it is only shown.
    ItemList& items = window_.context().items;
    const int row = items.rowCount() - 1;
    ItemListView* view = window_.collection()->listView();
    if (row >= 0) {
      if (!window_.runUnderway()) items.setSelection({row});
      view->scrollTo(view->model()->index(row, 0));
    }
  } else if (outcome == static_cast<int>(Outcome::CrawlStarted)) {
    window_.setCrawling(true);
    crawlWatch_.start();
  }
  if (outcome == static_cast<int>(Outcome::RowAdded)) {
    closeTally();
  } else if (outcome == static_cast<int>(Outcome::Ignored) || outcome == static_cast<int>(Outcome::NotRecognized)) {
    // Nothing was collected: no counts line after the refusal's own.
    tally_.reset();
  }
  emit recognitionFinished(outcome);
}

void Features::watchCrawl() {
  if (crawling()) return;
  crawlWatch_.stop();
  closeTally();
  window_.setCrawling(false);
}

void Features::closeTally() {
  if (!tally_) return;
  CollectionTab* tab = window_.collection();
  AppContext& ctx = window_.context();
  tab->model()->setStatuses(closeCollect(*tally_, tallyShop_, ctx.items.rowCount(), ctx.log));
  tally_.reset();
}

void Features::saveNewOnly(bool on) {
  const std::string path = window_.configPage()->optionsPath();
  if (std::string error; !saveNewOnlyOption(path, on, &error)) {
    window_.context().log.append("  “只收集新宝贝”没有保存到 " + shownPathText(path) + "：" + error + "\r\n");
  }
}

}  // namespace fenlio::app

namespace fenlio::app {

void Features::openWatchDialog() {
  AppContext& ctx = window_.context();
  if (!ctx.record) {
    window_.prompter().message(&window_, kNoticeTitle, QStringLiteral("复制记录不可用，无法关注店铺（原因见操作记录）！"));
    return;
  }
  if (!watchDialog_) {
    auto current = [this] {
      return std::pair(window_.collection()->addressBox()->text(),
                       QString::fromStdString(window_.context().inputMode.get()));
    };
    const QString folder = QString::fromStdString(packageFolder() + "/watch");
    watchDialog_ = std::make_unique<WatchDialog>(ctx, window_.prompter(), current, folder, &window_);
    watchDialog_->setBeforeRun([this] { return window_.configPage()->saveBeforeRun(); });
  }
  watchDialog_->show();
  watchDialog_->raise();
}

}  // namespace fenlio::app
