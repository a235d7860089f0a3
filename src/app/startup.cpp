#include "app/startup.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "app/app_context.h"
#include "app/collection_tab.h"
#include "app/copy_record.h"
#include "app/features.h"
#include "app/help_pages.h"
#include "app/main_window.h"
#include "app/pictures.h"
#include "app/prompter.h"
#include "app/run_controller.h"
#include "app/settings_page.h"
#include "app/splash.h"
#include "app/toolbar_modes.h"
#include "app/tray_exit.h"
#include "app/tray_icon.h"
#include "base/filesys.h"
#include "base/paths.h"
#include "base/timetext.h"
#include "platform/process.h"
#include "run/batch_run.h"

namespace fenlio::app {

namespace {

void letWindowsPaint() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

// Loads the credentials on a helper thread while the window thread keeps
// the splash painting. A loader that never returns is left behind after the
// wait limit; it owns everything it touches.
web::CredentialList loadCredentialsWaiting(const StartupOptions& options, const Deployment& deployment) {
  // Both threads hold this through a shared_ptr, so it lives until the later of the two lets go.
  // The deployment is a copy: a loader left behind never reaches into the context.
  struct Job {
    Deployment deployment;
    std::function<web::CredentialList(const Deployment&)> load;
    web::CredentialList result;
    // Set after result is written and tested before result is read, which makes the finished list
    // visible to the window thread. While it is false, result belongs to the worker.
    std::atomic<bool> done{false};
  };
  auto job = std::make_shared<Job>();
  job->deployment = deployment;
  job->load = options.loadCredentials ? options.loadCredentials : web::LoadCredentialList;

  QEventLoop loop;
  QTimer poll;
  // The window thread polls instead of being signalled by the worker, because a late worker could
  // outlive this local loop. A finished load is noticed about 20 ms late at worst.
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (job->done.load()) loop.quit();
  });
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);

  std::thread worker([job] {
    job->result = job->load(job->deployment);
    job->done.store(true);
  });
  poll.start();
  limit.start(options.credentialWaitLimit);
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  // Asks the flag, not which timer fired, so a load that finishes just as the limit expires still
  // counts. The join is then brief, as the worker has nothing left to do.
  if (job->done.load()) {
    worker.join();
    return job->result;
  }
  // Destroying a joinable std::thread terminates the program, so the late worker must be detached.
  // The caller sees the same empty list as after a load that found nothing.
  worker.detach();
  return {};
}

void waitMs(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

std::string runDirectory() { return paths::dataDir(); }

std::string packageFolder() {
  const std::string program = paths::programDir();
  if (paths::dataDir() == program) return program;
  // An installed program: packages go where the user looks for files, not
  // into a hidden data folder.
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // Qt returns an empty string when it cannot determine the folder; without this test the path
  // would become "/Fenlio" at the file system root.
  if (documents.isEmpty()) return paths::dataDir();
  return documents.toStdString() + "/Fenlio";
}

StartupResult runStartup(MainWindow& window, SplashWindow& splash, const StartupOptions& options) {
  AppContext& ctx = window.context();
  Prompter& prompter = window.prompter();

  splash.show();
  splash.setStatus(QStringLiteral("正在连接服务器--"));
  letWindowsPaint();
  splash.setProgress(25);
  window.hide();
  splash.setProgress(35);
  splash.setProgress(50);
  splash.setStatus(QStringLiteral("正在加载软件功能模块--"));

  std::string error;
  const std::string deployFile = deploymentPath(options.deployFile);
  auto deployment = loadDeployment(deployFile, error);
  if (!deployment) {
    splash.close();
    if (options.beforeFailureMessage) options.beforeFailureMessage();
    std::fprintf(stderr, "fenlio: %s\n", error.c_str());
    prompter.message(nullptr, kNoticeTitle, QString::fromStdString(error));
    return {StartupStatus::DeploymentFailed, 2};
  }
  ctx.deployment = *deployment;

  splash.setStatus(QStringLiteral("正在加载预定信息--"));
  splash.setProgress(65);
  letWindowsPaint();
  ctx.credentials = loadCredentialsWaiting(options, ctx.deployment);
  if (ctx.credentials.empty()) {
    splash.setStatus(kCredentialsFailed);
    letWindowsPaint();
    splash.close();
    if (options.beforeFailureMessage) options.beforeFailureMessage();
    prompter.message(nullptr, kNoticeTitle, kCredentialsFailed);
    return {StartupStatus::NoCredentials, 0};
  }

  window.banner()->show(QStringLiteral("start"), QString());
  window.tabs()->setCurrentIndex(0);
  const QString help = QString::fromStdString(ctx.deployment.help_page);
  const QString failed = QString::fromStdString(ctx.deployment.failed_help_page);
  window.startPage()->setLinks(help, failed);
  window.helpPage()->setLinks(help, failed);

  // The run directory and the package folder may be the user's folders,
  // which need not exist yet. The default never names a package that is
  // already there.
  files::makeDirectories(runDirectory());
  files::makeDirectories(packageFolder());
  const std::string optionsFile = options.optionsFile.empty() ? paths::defaultOptionsPath() : options.optionsFile;
  window.features()->run()->proposePackagePath(optionsFile, packageFolder());

  window.resize(703, 625);
  splash.setProgress(85);

  window.buildToolbar();
  window.configPage()->setOptionsPath(optionsFile);
  window.configPage()->loadSettings();
  ctx.record = openCopyRecord(options.storeFile, ctx.log);
  {
    QCheckBox* newOnly = window.collection()->newOnlyBox();
    const QSignalBlocker quiet(newOnly);  // reading it back is no change to save
    newOnly->setChecked(newOnlyOption(window.configPage()->optionsPath()));
  }
  window.features()->startAutosave(options.restoreList);

  window.setWindowIcon(programIcon());
  window.trayIcon()->install(programIcon(), window.windowTitle());
  splash.setProgress(100);
  waitMs(300);
  splash.close();

  window.show();
  window.trayExit()->startMemoryTimer();
  if (options.bindProcessor) platform::bindToFirstProcessor();
  if (ctx.credentials.size() == 3) prompter.message(&window, kNoticeTitle, kNewsNotice);
  return {StartupStatus::Ready, 0};
}

}  // namespace fenlio::app
