#include "app/features.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include "app/address_box.h"
#include "app/app_context.h"
#include "app/collection_tab.h"
#include "app/finished_window.h"
#include "app/item_list_model.h"
#include "app/item_list_view.h"
#include "app/main_window.h"
#include "app/prompter.h"
#include "app/startup.h"
#include "app/toolbar_modes.h"
#include "app/tray_exit.h"
#include "collector/collector.h"
#include "engine/batch_run.h"
#include "itemlist/list_autosave.h"
#include "itemlist/list_transfer.h"

namespace fenlio::app {

namespace {
const QString kListFilter = QStringLiteral("宝贝列表文件(*.txt)");
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

Features::Features(MainWindow& window)
    : window_(window), processEnd_(endProgramNow), opener_(desktopUrlOpener()), fileOpener_(desktopUrlOpener()) {
  CollectionTab* tab = window_.collection();
  connect(tab->addButton(), &QPushButton::clicked, this, &Features::addToList);
  connect(tab->importButton(), &QPushButton::clicked, this, &Features::importList);
  connect(tab->exportButton(), &QPushButton::clicked, this, &Features::exportList);
  connect(tab->listView(), &ItemListView::exportRequested, this, &Features::exportList);
  connect(tab->listView(), &ItemListView::openInSpreadsheetRequested, this, &Features::openInSpreadsheet);
  connect(tab, &CollectionTab::listEditRefused, this, &Features::refuseListEdit);
  connect(tab->generateButton(), &QPushButton::clicked, this, &Features::startRun);
  connect(tab->pauseButton(), &QPushButton::clicked, this, &Features::togglePause);
  connect(tab->stopButton(), &QPushButton::clicked, this, &Features::stopRun);
  // "确 定" ends the process at once; the saved list must be complete first.
  window_.trayExit()->setExitProgram([this](int code) {
    flushAutosave();
    processEnd_(code);
  });
}

Features::~Features() {
  // Helper threads may be waiting for the window thread (this one) to carry
  // out a list operation: take the list off the window first, then let them end.
  window_.collection()->model()->detachFromList();
  if (collector_) collector_->requestStop();
  if (runner_) runner_->stop();
  if (recognizer_.joinable()) recognizer_.join();
  if (spreadsheet_.joinable()) spreadsheet_.join();
  collector_.reset();
  runner_.reset();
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

void Features::refuseListEdit() { window_.prompter().message(&window_, kNoticeTitle, kRunEditRefused); }

void Features::setRecognizing(bool on) {
  recognizing_ = on;
  CollectionTab* tab = window_.collection();
  tab->addressBox()->setEnabled(!on);
  tab->addButton()->setEnabled(!on);
  if (on)
    window_.setCursor(Qt::WaitCursor);
  else
    window_.unsetCursor();
}

void Features::addToList() {
  if (recognizing_) return;
  AppContext& ctx = window_.context();
  if (!collector_) {
    collector_ = std::make_unique<collector::Collector>(ctx.items, ctx.log, ctx.deployment, ctx.inputMode.reader());
  }
  const std::string address = window_.collection()->addressBox()->text().toStdString();
  setRecognizing(true);
  // A fetch can take up to its time limit: the window keeps working meanwhile,
  // and the rows reach the list through its executor.
  collector::Collector* collector = collector_.get();
  recognizer_ = std::thread([this, collector, address] {
    const int outcome = static_cast<int>(collector->recognizeAddress(address));
    QMetaObject::invokeMethod(
        this,
        [this, outcome] {
          if (recognizer_.joinable()) recognizer_.join();
          setRecognizing(false);
          emit recognitionFinished(outcome);
        },
        Qt::QueuedConnection);
  });
}

void Features::importList() {
  if (window_.runUnderway()) {
    refuseListEdit();
    return;
  }
  const QString path = window_.prompter().openFileName(&window_, kListFilter, lastListFile_);
  if (path.isEmpty()) return;
  lastListFile_ = path;
  AppContext& ctx = window_.context();
  const listfile::ImportResult r = listfile::importIntoList(path.toStdString(), ctx.items, &ctx.log);
  window_.prompter().message(&window_, q(r.title), q(r.message));
}

void Features::exportList() {
  AppContext& ctx = window_.context();
  if (ctx.items.rowCount() == 0) return;
  const QString path = window_.prompter().saveFileName(&window_, kListFilter, QStringLiteral("txt"), lastListFile_);
  if (path.isEmpty()) return;
  lastListFile_ = path;
  const listfile::ExportResult r = listfile::exportListFile(path.toStdString(), ctx.items.rows());
  window_.prompter().message(&window_, q(r.title), q(r.message));
}

void Features::openInSpreadsheet() {
  if (spreadsheetBusy_) return;
  spreadsheetBusy_ = true;
  const std::vector<ItemRow> rows = window_.context().items.rows();
  const std::string path = spreadsheet::defaultWorkbookPath();
  const spreadsheet::Options options = spreadsheetOptions_;
  // The converter takes seconds: it runs beside the window, on a copy of the rows.
  spreadsheet_ = std::thread([this, rows, path, options] {
    const spreadsheet::Result r = spreadsheet::writeWorkbook(rows, path, options);
    QMetaObject::invokeMethod(
        this,
        [this, r, path] {
          if (spreadsheet_.joinable()) spreadsheet_.join();
          spreadsheetBusy_ = false;
          if (r.status != spreadsheet::Status::Ok) {
            if (!r.detail.empty()) window_.context().log.append("  " + r.detail + "\r\n");
            window_.prompter().message(&window_, q(r.title), q(r.message));
          }
          // The entry promises to open the file: hand it over in any case.
          if (fileOpener_) fileOpener_(QUrl::fromLocalFile(q(path)));
          emit spreadsheetFinished();
        },
        Qt::QueuedConnection);
  });
}

void Features::ensureRunner() {
  if (runner_) return;
  AppContext& ctx = window_.context();
  runner_ = std::make_unique<engine::BatchRunner>(ctx.items, ctx.log, ctx.settings, ctx.deployment, ctx.credentials);
  // Both handlers run on worker threads: they only post to the window thread.
  QPointer<Features> self(this);
  runner_->setFinishedHandler([self](const engine::RunSummary& summary) {
    QMetaObject::invokeMethod(
        self.data(),
        [self, summary] {
          if (self) self->onRunFinished(summary);
        },
        Qt::QueuedConnection);
  });
  runner_->setProgressHandler([self](int done, int total) {
    QMetaObject::invokeMethod(
        self.data(),
        [self, done, total] {
          if (self) self->onRunProgress(done, total);
        },
        Qt::QueuedConnection);
  });
  if (runnerSetup_) runnerSetup_(*runner_);
}

void Features::setRunButtons(bool running) {
  CollectionTab* tab = window_.collection();
  tab->generateButton()->setEnabled(!running);
  tab->pauseButton()->setEnabled(running);
  tab->stopButton()->setEnabled(running);
  tab->pauseButton()->setText(QStringLiteral("暂停"));
  tab->runProgress()->setVisible(running);
  window_.setRunUnderway(running);
}

void Features::startRun() {
  ensureRunner();
  const engine::StartResult r = runner_->start(window_.collection()->packagePath().toStdString());
  switch (r.kind) {
    case engine::StartResult::Kind::Started:
      window_.collection()->runProgress()->setRange(0, std::max(1, runner_->total()));
      window_.collection()->runProgress()->setValue(0);
      setRunButtons(true);
      break;
    case engine::StartResult::Kind::Refused:
      window_.prompter().message(&window_, kNoticeTitle, q(r.message));
      break;
    case engine::StartResult::Kind::Ignored:
      break;
  }
}

void Features::togglePause() {
  if (!runner_) return;
  const bool paused = runner_->togglePause();
  window_.collection()->pauseButton()->setText(paused ? QStringLiteral("继续") : QStringLiteral("暂停"));
}

void Features::stopRun() {
  if (!runner_) return;
  // Too late once the package is being written: the finish comes shortly.
  if (runner_->stop()) setRunButtons(false);
}

void Features::onRunProgress(int done, int total) {
  if (!window_.runUnderway()) return;
  QProgressBar* bar = window_.collection()->runProgress();
  bar->setRange(0, std::max(1, total));
  bar->setValue(done);
}

void Features::onRunFinished(const engine::RunSummary& summary) {
  setRunButtons(false);
  if (!summary.packageWritten) {
    window_.prompter().message(
        &window_, kNoticeTitle,
        QStringLiteral("数据包没有写成：%1\n%2\n宝贝列表保持不变。").arg(q(summary.packagePath), q(summary.error)));
    emit runFinished();
    return;
  }
  CollectionTab* tab = window_.collection();
  // The next run must not overwrite this package: propose a fresh default
  // while the box still holds the automatic one.
  if (!defaultPackagePath_.isEmpty() && tab->packagePath() == defaultPackagePath_) {
    setDefaultPackagePath(q(engine::freshDefaultPackagePath(runDirectory())));
  }
  if (finished_) finished_->close();
  finished_ = new FinishedWindow(summary.total, summary.copied, summary.failed,
                                 q(window_.context().deployment.failed_help_page), opener_, &window_);
  finished_->setAttribute(Qt::WA_DeleteOnClose);
  finished_->show();
  emit runFinished();
}

void Features::setDefaultPackagePath(const QString& path) {
  defaultPackagePath_ = path;
  window_.collection()->setPackagePath(path);
}

}  // namespace fenlio::app
