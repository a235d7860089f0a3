// Start-up against the in-process simulator: the credential list decides
// whether the window opens, and three pairs bring the notice.
#include <QMessageBox>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTest>
#include <QTimer>
#include <condition_variable>
#include <mutex>

#include "app/app_context.h"
#include "app/collection_tab.h"
#include "app/main_window.h"
#include "app/splash.h"
#include "app/startup.h"
#include "app/toolbar_modes.h"
#include "app/tray_exit.h"
#include "app/tray_icon.h"
#include "base/filesys.h"
#include "base/paths.h"
#include "base/timetext.h"
#include "gui_support.h"
#include "platform/process.h"
#include "sim/simulator.h"
#include "simulated_services.h"

using namespace fenlio::app;

// Runs the whole of runStartup() and judges it by the status and exit code it returns, by what the
// window and splash show, and by the messages the prompter recorded. init() starts the simulated
// services first and takes the deployment file from them, then builds the context, prompter,
// window and splash. A test changes one condition, such as the pair count, a fault, the loader or
// the deployment file, and then makes its call. State that matters only while a message is up is
// captured by hooks, because it can no longer be seen once runStartup() has returned.
class StartupTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<fenlio::testing::SimulatedServices> services_;
  // Borrowed from services_, like sim_ below: both are valid only until cleanup() resets it, and
  // init() sets them anew.
  fenlio::testing::TempDir* temp_ = nullptr;
  fenlio::sim::Simulator* sim_ = nullptr;
  std::string deployFile_;
  std::unique_ptr<AppContext> ctx_;
  std::unique_ptr<fenlio::testing::ScriptedPrompter> prompter_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<SplashWindow> splash_;

  // What a failed start had done when its message came up: the message is
  // not under the splash, and a second start is not held up by this copy.
  struct FailureMessage {
    bool released = false;
    bool messageShown = false;
    bool messageCleared = false;  // the splash was gone and the lock given up
  } failure_;
  // Call this on the same options object that is passed to runStartup(). The first hook notes that
  // the lock was given up, and the message hook reads that note, so messageCleared is true only if
  // the release came before the message.
  void watchFailureMessage(StartupOptions& o) {
    // Qt Test runs all tests on one object, so the flags of an earlier test would otherwise still
    // be set.
    failure_ = {};
    o.beforeFailureMessage = [this] { failure_.released = true; };
    prompter_->onMessage = [this] {
      failure_.messageShown = true;
      // Both are read while the message is being shown. A check after the return could not tell
      // whether the splash went before the message or after it.
      failure_.messageCleared = !splash_->isVisible() && failure_.released;
    };
  }

  // The options file named here does not exist in the fresh folder, so a successful start loads
  // the defaults.
  StartupOptions options() const {
    StartupOptions o;
    o.deployFile = deployFile_;
    o.optionsFile = temp_->path() + "/options/options.ini";
    // Binding acts on the process and would carry over into the following tests;
    // bindsToOneProcessor() covers it on its own.
    o.bindProcessor = false;
    return o;
  }

 private slots:
  // Writing to a connection the other side has closed raises SIGPIPE on POSIX systems, which by
  // default ends the process and with it the whole test run.
  void initTestCase() { fenlio::platform::ignoreBrokenPipe(); }

  void init() {
    services_ = std::make_unique<fenlio::testing::SimulatedServices>();
    temp_ = &services_->temp();
    sim_ = &services_->sim();
    QVERIFY(services_->start());
    deployFile_ = services_->deployFile();
    ctx_ = std::make_unique<AppContext>();
    prompter_ = std::make_unique<fenlio::testing::ScriptedPrompter>();
    window_ = std::make_unique<MainWindow>(*ctx_, *prompter_);
    // runStartup() has to hand its exit code back to the caller. If it ended the process through
    // the tray's exit path, this replacement would record a failure.
    window_->trayExit()->setExitProgram([](int) { QFAIL("start-up must not end the process itself"); });
    splash_ = std::make_unique<SplashWindow>();
  }
  void cleanup() {
    splash_.reset();
    // The window was built on the context and the prompter, so it goes before the context; the
    // services go last.
    window_.reset();
    ctx_.reset();
    services_.reset();
  }

  void pairCounts_data() {
    QTest::addColumn<int>("pairs");
    QTest::addColumn<bool>("notice");
    QTest::newRow("one pair") << 1 << false;
    QTest::newRow("two pairs") << 2 << false;
    // Only exactly three pairs bring the notice; the row with four shows that it is not "three or
    // more".
    QTest::newRow("three pairs") << 3 << true;
    QTest::newRow("four pairs") << 4 << false;
  }
  void pairCounts() {
    QFETCH(int, pairs);
    QFETCH(bool, notice);
    sim_->setPairCount(pairs);
    bool visibleAtNotice = false;
    // Records whether the window was already open when the notice came. After runStartup() it is
    // visible either way, so the order could not be checked then.
    prompter_->onMessage = [&] { visibleAtNotice = window_->isVisible(); };
    const StartupResult result = runStartup(*window_, *splash_, options());
    QCOMPARE(int(result.status), int(StartupStatus::Ready));
    QCOMPARE(ctx_->credentials.size(), std::size_t(pairs));
    QVERIFY(window_->isVisible());
    QVERIFY(!splash_->isVisible());
    QCOMPARE(splash_->progress(), 100);
    if (notice) {
      QCOMPARE(prompter_->messages.size(), std::size_t(1));
      QCOMPARE(prompter_->messages[0].title, QStringLiteral("提示"));
      QCOMPARE(prompter_->messages[0].text, QStringLiteral("工具开始页右侧有新信息！请注意查看！"));
      QVERIFY(visibleAtNotice);
    } else {
      QVERIFY(prompter_->messages.empty());
    }
  }

  void readyWindow() {
    sim_->setPairCount(2);
    // The package name contains the second at which it was made. The times before and after
    // bracket it: with 1000 before and 1001 after, csv1000.csv and csv1001.csv both pass.
    const std::string before = fenlio::EpochTimeText(true);
    const StartupResult result = runStartup(*window_, *splash_, options());
    const std::string after = fenlio::EpochTimeText(true);
    QCOMPARE(int(result.status), int(StartupStatus::Ready));
    QCOMPARE(window_->width(), 703);
    QCOMPARE(window_->height(), 625);
    QCOMPARE(window_->tabs()->height(), 466);
    QCOMPARE(window_->banner()->subject(), QStringLiteral("start"));
    QCOMPARE(window_->tabs()->currentIndex(), 0);
    QCOMPARE(window_->trayIcon()->icon()->toolTip(), QStringLiteral("Fenlio V3.19"));
    QVERIFY(window_->trayExit()->memoryTimer()->isActive());
    // The settings were restored: a missing file gives the 5.x layout.
    QCOMPARE(ctx_->settings.packageLayout(), 5);
    QCOMPARE(ctx_->deployment.help_page, sim_->url("help", "/help.htm"));

    // The default package: a file "csv<seconds>.csv" in the run directory itself.
    const QString path = window_->collection()->packagePath();
    // The folder is escaped because a path may contain characters with a meaning in a pattern,
    // such as a dot.
    const QRegularExpression form(QRegularExpression::escape(QString::fromStdString(temp_->path())) +
                                  "/csv(\\d+)\\.csv");
    const auto match = form.match(path);
    // The pattern is not anchored, so a match alone could be just a part of the path; comparing
    // the lengths demands all of it.
    QVERIFY2(match.hasMatch() && match.capturedLength() == path.size(), qPrintable(path));
    const std::string seconds = match.captured(1).toStdString();
    QVERIFY(std::stoll(seconds) >= std::stoll(before) && std::stoll(seconds) <= std::stoll(after));
    QCOMPARE(window_->collection()->packageTarget().directory, temp_->path() + "/");
    QCOMPARE(window_->collection()->packageTarget().baseName, "csv" + seconds);
  }

  // An installed program cannot write its own folder: the default package
  // goes into a visible folder in the user's documents, the saved list into
  // the data folder.
  void readOnlyProgramFolderPutsPackagesIntoDocuments() {
    // Sets an environment variable for this test only.
    struct Env {
      const char* name;
      QByteArray old;
      // Keeps the old value for the destructor, which also runs when a failed check leaves the
      // test early, so later tests get their environment back.
      Env(const char* n, const std::string& value) : name(n), old(qgetenv(n)) {
        qputenv(n, QByteArray::fromStdString(value));
      }
      ~Env() { qputenv(name, old); }
    };
    const std::string home = temp_->path() + "/home";
    // On Linux, Qt looks for the user's folder names in the configuration directory. Pointing that
    // at an empty place as well makes Documents fall back to the one below HOME.
    const Env homeVar("HOME", home), data("XDG_DATA_HOME", home + "/data"), config("XDG_CONFIG_HOME", home + "/config");
    // Windows' folders: the data and settings ones follow these; Documents
    // is the user's known folder, which no variable moves.
    const Env localData("LOCALAPPDATA", home + "/data"), roaming("APPDATA", home + "/config");
    const bool windows = QSysInfo::kernelType() == QStringLiteral("winnt");
    // A folder that does not exist cannot be written, even by root.
    fenlio::paths::overrideProgramDir(temp_->path() + "/installed/bin");
    const StartupResult result = runStartup(*window_, *splash_, options());
    QCOMPARE(int(result.status), int(StartupStatus::Ready));
    const QString path = window_->collection()->packagePath();
    const QString documents =
        windows ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Fenlio/")
                : QString::fromStdString(home + "/Documents/Fenlio/");
    QVERIFY2(path.startsWith(documents + "csv") && path.endsWith(".csv"), qPrintable(path));
    // Start-up has created the folder itself; the test only named it.
    QVERIFY(fenlio::files::isDirectory(documents.toStdString()));
    QCOMPARE(window_->collection()->packageTarget().directory, documents.toStdString());
    // The Windows value has a slash from the variable set above and a backslash before the
    // program's own folder, so the text is compared with both kinds of separator.
    QCOMPARE(runDirectory(), home + (windows ? "/data\\Fenlio" : "/data/fenlio"));
  }

  void noPairsEndsWithExitCodeZero() {
    sim_->setPairCount(0);
    StartupOptions o = options();
    watchFailureMessage(o);
    const StartupResult result = runStartup(*window_, *splash_, o);
    QVERIFY(failure_.messageShown && failure_.messageCleared);
    QCOMPARE(int(result.status), int(StartupStatus::NoCredentials));
    // A start without credentials ends with 0, while a deployment problem ends with 2.
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(splash_->status(), QStringLiteral("预定信息 加载失败，请重新启动--"));
    QCOMPARE(prompter_->messages.size(), std::size_t(1));
    QCOMPARE(prompter_->messages[0].title, QStringLiteral("提示"));
    QCOMPARE(prompter_->messages[0].text, QStringLiteral("预定信息 加载失败，请重新启动--"));
    QVERIFY(!window_->isVisible());
    // Neither the settings nor the tray were set up.
    QCOMPARE(ctx_->settings.packageLayout(), 0);
    QVERIFY(!window_->trayIcon()->icon()->isVisible());
  }

  void unreachableServiceEndsTheSameWay() {
    // A service that answers with an error is not told apart from an empty list; status, exit code
    // and splash text are the same.
    sim_->setFault(fenlio::sim::Fault::Error500);
    const StartupResult result = runStartup(*window_, *splash_, options());
    QCOMPARE(int(result.status), int(StartupStatus::NoCredentials));
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(splash_->status(), QStringLiteral("预定信息 加载失败，请重新启动--"));
  }

  void hangingLoaderKeepsTheSplashAliveAndGivesUp() {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    StartupOptions o = options();
    // Short enough for a test, yet long enough for the 50 ms timer below to fire about a dozen
    // times.
    o.credentialWaitLimit = std::chrono::milliseconds(600);
    // Blocks until the test sets the flag, which happens only after runStartup() has returned. The
    // list it then gives would be valid, but it comes too late to count.
    o.loadCredentials = [&](const fenlio::Deployment&) {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return release; });
      return fenlio::web::CredentialList{{"12345678", std::string(32, 'a')}};
    };
    // The window thread keeps serving its events while it waits.
    int ticks = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, this, [&] { ++ticks; });
    tick.start(50);
    const StartupResult result = runStartup(*window_, *splash_, o);
    tick.stop();
    QCOMPARE(int(result.status), int(StartupStatus::NoCredentials));
    // Ticks arrive only if the event loop runs during the wait. About twelve fit into 600 ms;
    // asking for five leaves room for a slow machine.
    QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
    {
      // The flag changes under the mutex with which the loader tests it, so the wake-up cannot
      // fall between its test and its sleep. The inner block releases the lock before the
      // notification.
      std::lock_guard lock(m);
      release = true;
    }
    cv.notify_all();
    QTest::qWait(100);  // the abandoned loader finishes on its own
  }

  void deploymentProblems_data() {
    QTest::addColumn<QString>("content");  // empty: no file at all
    QTest::addColumn<QString>("named");
    QTest::newRow("missing file") << ""
                                  << "deploy.ini";
    QTest::newRow("missing key") << "[services]\r\ngateway=http://gw.fenlio.localhost:1\r\n"
                                 << "credential_base";
  }
  void deploymentProblems() {
    QFETCH(QString, content);
    QFETCH(QString, named);
    StartupOptions o = options();
    // A path of its own, so the working file from the simulated services is not picked up. In the
    // first row nothing is created there.
    o.deployFile = temp_->path() + "/other/deploy.ini";
    if (!content.isEmpty()) {
      fenlio::files::makeDirectories(temp_->path() + "/other");
      fenlio::testing::writeFile(o.deployFile, content.toStdString());
    }
    watchFailureMessage(o);
    const StartupResult result = runStartup(*window_, *splash_, o);
    QCOMPARE(int(result.status), int(StartupStatus::DeploymentFailed));
    QVERIFY(failure_.messageShown && failure_.messageCleared);
    QCOMPARE(result.exitCode, 2);
    QCOMPARE(prompter_->messages.size(), std::size_t(1));
    QVERIFY2(prompter_->messages[0].text.contains(named), qPrintable(prompter_->messages[0].text));
    QVERIFY(!window_->isVisible());
    // The deployment is checked before anything goes over the network, so the simulator has seen
    // no request.
    QCOMPARE(sim_->requestCount(), 0);
  }

  // Any dialog, also one start-up does not know of (the settings file's
  // problem, a Qt warning), takes the splash away instead of opening under it.
  void aDialogClosesTheSplash() {
    splash_->show();
    QVERIFY(splash_->isVisible());
    QMessageBox box;
    box.setText(QStringLiteral("配置文件无法读取"));
    // Starts as true so that the test fails if the timer's function never runs.
    bool splashWhileShown = true;
    // exec() blocks, so the look at the splash is queued beforehand and runs in the dialog's own
    // event loop. Closing the box there lets exec() return.
    QTimer::singleShot(0, &box, [&] {
      splashWhileShown = splash_->isVisible();
      box.close();
    });
    box.exec();
    QVERIFY(!splashWhileShown);
  }

  // Stands last because tests run in the order they are declared, and the binding stays with the
  // process.
  void bindsToOneProcessor() {
    QVERIFY(fenlio::platform::bindToFirstProcessor());
    QCOMPARE(fenlio::platform::allowedProcessors(), 1);
  }
};

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
