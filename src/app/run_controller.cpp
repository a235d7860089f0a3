#include "app/run_controller.h"

#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <ctime>

#include "app/app_context.h"
#include "app/collection_tab.h"
#include "app/item_list_model.h"
#include "app/main_window.h"
#include "app/prompter.h"
#include "app/rules_tab.h"
#include "app/settings_page.h"
#include "app/shown_path.h"
#include "app/startup.h"
#include "base/filesys.h"
#include "base/paths.h"
#include "base/settings.h"
#include "platform/files.h"
#include "repair/repair.h"
#include "run/batch_run.h"
#include "run/package_claim.h"
#include "watch/allowance_record.h"
#include "watch/copy_status.h"
#include "watch/package_record.h"

namespace fenlio::app {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

QString replaceQuestion(const std::string& packagePath) {
  return QStringLiteral("数据包文件 %1 已存在，是否替换？\n替换：这次的数据包写成后，原来的文件就没有了。\n取消：不生成，文件保持原样。")
      .arg(shownPath(packagePath));
}

RunController::RunController(MainWindow& window) : window_(window), opener_(desktopUrlOpener()) {
  CollectionTab* tab = window_.collection();
  connect(tab->generateButton(), &QPushButton::clicked, this, &RunController::startRun);
  connect(tab->pauseButton(), &QPushButton::clicked, this, &RunController::togglePause);
  connect(tab->stopButton(), &QPushButton::clicked, this, &RunController::stopRun);
  connect(tab, &CollectionTab::packagePathChosen, this, &RunController::keepPackagePath);
  RulesTab* rules = window_.configPage()->rulesTab();
  // The marks may also come from the record (a restart): any change of the
  // rules looks again under the rules as they are now.
  connect(rules, &RulesTab::edited, this, [this, rules] {
    if (bannedUnder_ && rules->rules() == *bannedUnder_) return;
    bannedUnder_ = rules->rules();
    window_.collection()->model()->clearStatuses(kBannedStatus);
  });
}

RunController::~RunController() {
  if (runner_) runner_->stop();
  runner_.reset();
  closing_ = true;
  if (repair_.joinable()) repair_.join();
}

void RunController::repairPictures(const std::string& packagePath) {
  AppContext& ctx = window_.context();
  if (!ctx.record) {
    const QString why = QStringLiteral("没有可用的复制记录，不能重新下载图片");
    ctx.log.append("  " + why.toStdString() + "\r\n");
    if (finished_) finished_->repairFinished(why, -1, 0);
    return;
  }
  if (repair_.joinable()) repair_.join();
  repair_ = std::thread([this, record = ctx.record, packagePath, &log = ctx.log] {
    repair::RepairOptions options;
    options.keepGoing = [this] { return !closing_.load(); };
    const repair::RepairOutcome outcome = repair::repairPictures(*record, packagePath, log, options);
    const bool refused = outcome.kind == repair::RepairOutcome::Kind::Refused;
    const QString summary = q(refused ? outcome.refusal : repair::repairSummary(outcome));
    if (refused) log.append("  " + outcome.refusal + "\r\n");
    const int still = refused ? -1 : outcome.stillFailed;
    const int fetched = outcome.fetched;
    QMetaObject::invokeMethod(
        this,
        [this, summary, still, fetched] {
          if (finished_) finished_->repairFinished(summary, still, fetched);
        },
        Qt::QueuedConnection);
  });
}

void RunController::ensureRunner() {
  if (runner_) return;
  AppContext& ctx = window_.context();
  runner_ = std::make_unique<engine::BatchRunner>(ctx.items, ctx.log, ctx.settings, ctx.deployment, ctx.credentials);
  // Both handlers run on worker threads: they only post to the window thread.
  QPointer<RunController> self(this);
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
  runner_->setAllowanceWaitHandler([self](int secondsLeft) {
    QMetaObject::invokeMethod(
        self.data(),
        [self, secondsLeft] {
          if (self) self->onAllowanceWait(secondsLeft);
        },
        Qt::QueuedConnection);
  });
  // The items count as copied once their package is written; the record
  // also shares the gateway's allowance with the other programs.
  if (std::shared_ptr<store::Store> record = ctx.record) {
    runner_->setAllowanceBook(std::make_shared<watch::AllowanceRecord>(record));
    runner_->setPackageWrittenHandler([record, &log = ctx.log](const std::string& path, const auto& rows) {
      const std::string problem = watch::recordWrittenPackage(*record, path, rows, std::time(nullptr));
      if (!problem.empty()) log.append(problem);
    });
  }
  if (runnerSetup_) runnerSetup_(*runner_);
}

void RunController::setRunButtons(bool running) {
  CollectionTab* tab = window_.collection();
  tab->pauseButton()->setEnabled(running);
  tab->stopButton()->setEnabled(running);
  tab->pauseButton()->setText(QStringLiteral("暂停"));
  tab->runProgress()->setVisible(running);
  window_.setRunUnderway(running);
}

void RunController::showProgress(int done, int total) {
  done_ = done;
  total_ = total;
  QProgressBar* bar = window_.collection()->runProgress();
  bar->setRange(0, std::max(1, total));
  bar->setValue(std::min(done, std::max(1, total)));
  QString format = QStringLiteral("%1/%2").arg(done).arg(total);
  // Every credential held: the seconds until the first is free again.
  if (waitSeconds_ > 0) format += QStringLiteral(" 等待%1秒").arg(waitSeconds_);
  bar->setFormat(format);
}

void RunController::onAllowanceWait(int secondsLeft) {
  if (!window_.runUnderway()) return;
  waitSeconds_ = secondsLeft;
  showProgress(done_, total_);
}

void RunController::startRun() {
  AppContext& ctx = window_.context();
  if (ctx.items.rowCount() == 0) {
    window_.prompter().message(&window_, kNoticeTitle, kEmptyListMessage);
    return;
  }
  // Refused before any question is put (the start itself refuses it too):
  // no answer could make such a list run.
  if (ctx.items.rowCount() > engine::kMaxRunRows) {
    window_.prompter().message(&window_, kNoticeTitle, QString::fromUtf8(engine::kTooManyRowsMessage));
    return;
  }
  // The run uses what is saved: unsaved settings are saved first, or no run.
  if (!window_.configPage()->saveBeforeRun()) return;
  ensureRunner();
  const std::string packagePath = window_.collection()->packagePath().toStdString();
  engine::StartOptions options;
  // The path's own refusals come before the lock (no lock file where no
  // package may go); the start says them. The lock is taken before the
  // journal is read and held by the run: another run of this package, in
  // this program or the command line, is said at once.
  engine::PackageClaim claim = engine::claimPackage(packagePath);
  // A typed path without a name says which path and what is missing.
  if (claim.refusal == engine::PackageClaim::Refusal::BadPath && !packagePath.empty()) {
    window_.prompter().message(&window_, kNoticeTitle,
                               q(claim.message) + QStringLiteral("\n%1：文件名的第一个“.”前面要有名字（图片文件夹用这个名字）")
                                                      .arg(shownPath(packagePath)));
    return;
  }
  if (claim.refusal == engine::PackageClaim::Refusal::Held) {
    window_.prompter().message(&window_, kNoticeTitle, q(claim.message));
    return;
  }
  if (claim.claimed()) {
    options.lock = std::move(claim.lock);
    if (!agreeToReplace(packagePath, options)) return;
    if (!chooseJournalUse(packagePath, options)) return;
  }
  const engine::StartResult r = runner_->start(packagePath, options);
  switch (r.kind) {
    case engine::StartResult::Kind::Started:
      waitSeconds_ = 0;
      showProgress(0, runner_->total());
      setRunButtons(true);
      break;
    case engine::StartResult::Kind::Refused:
      window_.prompter().message(&window_, kNoticeTitle, q(r.message));
      break;
    case engine::StartResult::Kind::Ignored:
      break;
  }
}

bool RunController::agreeToReplace(const std::string& packagePath, engine::StartOptions& options) {
  // A file that comes there during the run is kept (the finish says so).
  options.replaceExisting = false;
  const QString path = q(packagePath);
  const QFileInfo file(path);
  const bool agreed = window_.collection()->takeReplaceAgreed(path);
  if (!file.exists() && !file.isSymLink()) return true;
  // The save dialog of "更改" asked about this file already.
  if (!agreed && !window_.prompter().confirmReplace(&window_, replaceQuestion(packagePath))) return false;
  options.replaceExisting = true;
  return true;
}

bool RunController::chooseJournalUse(const std::string& packagePath, engine::StartOptions& options) {
  using Kind = engine::JournalState::Kind;
  using Answer = Prompter::UnfinishedRun;
  const engine::JournalState state = runner_->journalState(packagePath);
  if (state.kind == Kind::None) return true;
  QString text;
  if (state.kind == Kind::Usable) {
    text = QStringLiteral(
               "这个数据包有一次没有完成的运行：已经复制 %1 个宝贝，其中 %2 个还在列表中，不必重新下载。\n"
               "继续这次运行，还是重新开始？")
               .arg(state.provenRows)
               .arg(state.reusable);
  } else {
    text = q(engine::journalProblemText(state)) +
           QStringLiteral("\n这次没有完成的运行不能继续。重新开始将丢弃它已下载的内容。");
  }
  switch (window_.prompter().askUnfinishedRun(&window_, text, state.kind == Kind::Usable)) {
    case Answer::Continue:
      options.journal = engine::RunJournal::Use::Continue;
      return true;
    case Answer::StartOver:
      options.journal = engine::RunJournal::Use::Fresh;
      return true;
    case Answer::Cancel:
      break;
  }
  return false;
}

void RunController::togglePause() {
  if (!runner_ || !runner_->running()) return;
  RunLog& log = window_.context().log;
  // Said before the workers go on, so that it comes before their lines.
  if (runner_->paused()) log.append(kContinuedLine);
  const bool paused = runner_->togglePause();
  window_.collection()->pauseButton()->setText(paused ? QStringLiteral("继续") : QStringLiteral("暂停"));
  if (paused) log.append(kPausedLine);
}

void RunController::stopRun() {
  if (!runner_) return;
  // Too late once the package is being written: the finish comes shortly.
  if (!runner_->stop()) return;
  setRunButtons(false);
  window_.context().log.append(kStoppedLine);
}

void RunController::onRunProgress(int done, int total) {
  if (!window_.runUnderway()) return;
  showProgress(done, total);
}

void RunController::onRunFinished(const engine::RunSummary& summary) {
  setRunButtons(false);
  AppContext& ctx = window_.context();
  if (!summary.bannedIds.empty()) {
    std::map<std::string, QString> banned;
    for (const std::string& id : summary.bannedIds) banned[id] = kBannedStatus;
    bannedUnder_ = window_.configPage()->rulesTab()->rules();
    window_.collection()->model()->setStatuses(banned);
    store::Error error;
    if (ctx.record && !watch::noteListBanned(*ctx.record, summary.bannedIds, watch::bannedRulesDigest(*bannedUnder_), &error)) {
      ctx.log.append("  " + error.message + "\r\n");
    }
  }
  if (!summary.packageWritten) {
    const QString why = summary.packageAppeared
                            ? QStringLiteral("生成期间这个位置出现了另一个文件，没有覆盖它。再点“生成数据包”可以继续这次运行，替换那个文件之前会先问你。")
                            : q(summary.error);
    window_.prompter().message(&window_, kNoticeTitle,
                               QStringLiteral("数据包没有写成：%1\n%2\n宝贝列表保持不变。").arg(shownPath(summary.packagePath), why));
    emit runFinished();
    return;
  }
  // The box gets a fresh path below: the log keeps where this package went.
  ctx.log.append("  数据包文件：" + shownPathText(summary.packagePath) + "  图片文件夹：" +
                 shownPathText(summary.pictureFolder) + "\r\n");
  CollectionTab* tab = window_.collection();
  // The next run must not overwrite this package: propose a fresh default
  // while the box still holds the automatic one.
  if (!defaultPackagePath_.isEmpty() && tab->packagePath() == defaultPackagePath_) {
    setDefaultPackagePath(q(engine::freshDefaultPackagePath(paths::parentOf(defaultPackagePath_.toStdString()))));
  }
  if (finished_) finished_->close();
  finished_ = new FinishedWindow(
      {summary.total, summary.copied, summary.failed, summary.fromJournal, summary.banned, summary.failedPictures,
       summary.checkFindings, q(summary.reportPath),
       summary.end == engine::RunSummary::End::AllowanceSpent ? q(engine::allowanceSpentLine(summary)) : QString()},
      q(ctx.deployment.failed_help_page), opener_, &window_);
  finished_->setAttribute(Qt::WA_DeleteOnClose);
  connect(finished_, &FinishedWindow::openFailed, &window_, &MainWindow::reportOpenFailure);
  connect(finished_, &FinishedWindow::repairRequested, this,
          [this, path = summary.packagePath] { repairPictures(path); });
  finished_->show();
  emit runFinished();
}

void RunController::proposePackagePath(const std::string& optionsFile, const std::string& defaultFolder) {
  optionsFile_ = optionsFile;
  const std::string kept = Settings::keptPackagePath(optionsFile);
  const std::string keptFolder = kept.empty() ? std::string() : paths::parentOf(kept);
  if (kept.empty() || !platform::isAbsolute(kept) || !files::isDirectory(keptFolder)) {
    setDefaultPackagePath(q(engine::freshDefaultPackagePath(defaultFolder)));
  } else if (files::exists(kept)) {
    // Written by an earlier run: a fresh name beside it, never over it.
    setDefaultPackagePath(q(engine::freshDefaultPackagePath(keptFolder)));
  } else {
    window_.collection()->setPackagePath(q(kept));
  }
}

void RunController::keepPackagePath(const QString& path) {
  if (optionsFile_.empty()) return;
  std::string why;
  if (!Settings::keepPackagePath(optionsFile_, path.toStdString(), &why)) {
    window_.context().log.append("  无法在配置文件中记住数据包路径（下次启动不会沿用）：" + shownPathText(optionsFile_) + "：" + why +
                                 "\r\n");
  }
}

void RunController::setDefaultPackagePath(const QString& path) {
  defaultPackagePath_ = path;
  window_.collection()->setPackagePath(path);
}

}  // namespace fenlio::app
