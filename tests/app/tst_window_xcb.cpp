// The desktop program under a real window system (on Linux Xvfb, started
// by xvfb-run around this test; on Windows the windows platform, under wine
// in an Xvfb display with a window manager) against the simulator on a free loopback port: the
// window is driven through its widgets' object names as a user would, from
// collecting a shop to the package file; and the real `fenlio` program,
// started beside it on the same data folder, hands over to the running
// window instead of starting a second copy.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include "app/app_context.h"
#include "app/collection_tab.h"
#include "app/item_list_model.h"
#include "app/main_window.h"
#include "app/qt_translations.h"
#include "app/single_instance.h"
#include "app/splash.h"
#include "app/startup.h"
#include "base/filesys.h"
#include "base/paths.h"
#include "base/text.h"
#include "engine/csv_reader.h"
#include "gui_support.h"
#include "platform/process.h"
#include "sim/simulator.h"
#include "simulated_services.h"
#include "support/test_system.h"

using namespace fenlio::app;

class WindowXcbTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<fenlio::testing::SimulatedServices> services_;
  fenlio::testing::TempDir* temp_ = nullptr;
  fenlio::sim::Simulator* sim_ = nullptr;
  std::string deployFile_;

  template <typename T>
  T* find(QWidget* root, const char* name) {
    T* w = root->findChild<T*>(QString::fromLatin1(name));
    if (w == nullptr) qWarning("no widget named %s", name);
    return w;
  }
  // A copy of the real program in `folder`, so that its data folder is that folder.
  QString copyProgram(const std::string& folder) {
    const QString built = QString::fromStdString(fenlio::testing::builtProgram("fenlio"));
    const QString target = QString::fromStdString(folder) + QLatin1Char('/') + QFileInfo(built).fileName();
    QFile::remove(target);
    if (!QFile::copy(built, target)) return {};
    QFile::setPermissions(target, QFile::permissions(built) | QFile::ExeOwner | QFile::ReadOwner | QFile::WriteOwner);
    // With deploy.ini beside it the folder is a portable one: the program
    // keeps its data (and its lock) there.
    const QString deploy = QString::fromStdString(folder + "/deploy.ini");
    if (deploy.toStdString() != deployFile_) {
      QFile::remove(deploy);
      if (!QFile::copy(QString::fromStdString(deployFile_), deploy)) return {};
    }
    return target;
  }
  // The copy still finds the libraries and plugins of the build's own
  // program folder (on Windows Qt's DLLs lie there, not on the system).
  static void prepareCopy(QProcess& process) {
    const QString bin = QStringLiteral(FENLIO_BIN_DIR);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), QDir::toNativeSeparators(bin) + QDir::listSeparator() + env.value("PATH"));
    env.insert(QStringLiteral("QT_PLUGIN_PATH"), bin);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  }

 private slots:
  void initTestCase() {
    fenlio::platform::ignoreBrokenPipe();
    // This test is about the system's own window platform; offscreen would prove nothing.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral(FENLIO_WINDOW_PLATFORM));
  }

  void init() {
    services_ = std::make_unique<fenlio::testing::SimulatedServices>();
    temp_ = &services_->temp();
    sim_ = &services_->sim();
    QVERIFY(services_->start());
    deployFile_ = services_->deployFile();
  }
  void cleanup() { services_.reset(); }

  void collectAShopAndGenerateItsPackage() {
    QtTranslations translations;
    translations.install(*QCoreApplication::instance());
    AppContext ctx;
    fenlio::testing::ScriptedPrompter prompter;
    MainWindow window(ctx, prompter);
    SplashWindow splash;
    StartupOptions options;
    options.deployFile = deployFile_;
    options.optionsFile = temp_->path() + "/options/options.ini";
    options.bindProcessor = false;
    QCOMPARE(int(runStartup(window, splash, options).status), int(StartupStatus::Ready));
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // "店铺采集", the shop's address typed into the box, Enter.
    QToolButton* shopMode = find<QToolButton>(&window, "toolButton4");
    QVERIFY(shopMode != nullptr);
    QTest::mouseClick(shopMode, Qt::LeftButton);
    auto* address = find<QLineEdit>(&window, "addressBox");
    QVERIFY(address != nullptr);
    QCOMPARE(address->text(), QStringLiteral("请输入店铺地址"));
    QTest::mouseClick(address, Qt::LeftButton);
    QCOMPARE(address->text(), QString());
    QTest::keyClicks(address, QString::fromStdString(sim_->url("shop1", "/")));
    QTest::keyClick(address, Qt::Key_Return);
    auto* count = find<QLabel>(&window, "itemCount");
    QVERIFY(count != nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(count->text(), QStringLiteral("20"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(find<QToolButton>(&window, "toolButton3")->isEnabled(), 10000);  // the crawl ended
    // Names come decoded: "&amp;" and "&#39;" in the listing pages.
    bool decoded = false;
    for (const fenlio::ItemRow& row : ctx.items.rows()) {
      QVERIFY2(row.name.find("&amp;") == std::string::npos && row.name.find("&#39;") == std::string::npos,
               row.name.c_str());
      decoded = decoded || row.name.rfind("Levi's", 0) == 0;
    }
    QVERIFY(decoded);
    // A fresh record: every row is new, and the 状态 column says so.
    auto* newCount = find<QLabel>(&window, "newCount");
    QVERIFY(newCount != nullptr);
    QCOMPARE(newCount->text(), QStringLiteral("新 20"));
    QCOMPARE(window.collection()->model()->headerData(4, Qt::Horizontal).toString(), QStringLiteral("状态"));

    // "导出列表": the list file holds the names as the list shows them.
    const std::string listFile = temp_->file("items.txt");
    prompter.fileAnswers = {QString::fromStdString(listFile)};
    QTest::mouseClick(find<QPushButton>(&window, "exportList"), Qt::LeftButton);
    QVERIFY(fenlio::text::gbkToUtf8(fenlio::testing::readFile(listFile)).find("Levi's 李维斯") != std::string::npos);
    QCOMPARE(prompter.messages.size(), std::size_t(1));
    QCOMPARE(prompter.messages[0].text, QStringLiteral("宝贝列表已经成功导出！"));

    // The package path typed into its box as the system writes paths ("\\"
    // on Windows), then "生成数据包".
    auto* path = find<QLineEdit>(&window, "packagePath");
    QVERIFY(path != nullptr);
    const std::string package = temp_->file("shop1.csv");
    const QString typed = QDir::toNativeSeparators(QString::fromStdString(package));
    path->selectAll();
    QTest::keyClicks(path, typed);
    QCOMPARE(path->text(), typed);
    sim_->setLatencyMs(200);
    QTest::mouseClick(find<QPushButton>(&window, "generate"), Qt::LeftButton);
    // The progress beside the log is shown whole: the tab widget places its
    // corner by the size hint, so a bar wider than its hint ran out past the
    // tab widget's edge and its count was cut ("21/9" for 21/90).
    auto* progress = find<QProgressBar>(&window, "runProgress");
    auto* logTabs = find<QTabWidget>(&window, "logTabs");
    QVERIFY(progress != nullptr && logTabs != nullptr && progress->isVisible());
    QVERIFY(progress->width() > progress->fontMetrics().horizontalAdvance(QStringLiteral("1000/1000")));
    QTRY_VERIFY(logTabs->rect().contains(QRect(progress->mapTo(logTabs, QPoint(0, 0)), progress->size())));
    sim_->setLatencyMs(0);
    QDialog* finished = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((finished = window.findChild<QDialog*>(QStringLiteral("finishedWindow"))) != nullptr,
                             90000);
    QVERIFY(QTest::qWaitForWindowExposed(finished));
    QCOMPARE(finished->windowTitle(), QStringLiteral("复制完成！"));
    QStringList totals;
    for (const QLabel* label : finished->findChildren<QLabel*>()) totals << label->text();
    QVERIFY2(totals.contains(QStringLiteral("下载总数： 20")) && totals.contains(QStringLiteral("成功下载： 20")) &&
                 totals.contains(QStringLiteral("下载失败： 0")),
             qPrintable(totals.join(QLatin1Char('|'))));
    QCOMPARE(count->text(), QStringLiteral("0"));

    std::vector<fenlio::testing::CsvRecord> records;
    QVERIFY(fenlio::testing::readCsv(fenlio::text::gbkToUtf8(fenlio::testing::readFile(package)), records));
    QCOMPARE(records.size(), std::size_t(3 + 20));  // layout 5: three header lines
    int levis = 0;
    for (std::size_t i = 3; i < records.size(); ++i) {
      QCOMPARE(records[i].size(), std::size_t(48));
      if (records[i][0].find("李维斯") != std::string::npos) ++levis;
    }
    QCOMPARE(levis, 1);
    QVERIFY(fenlio::files::isDirectory(temp_->file("shop1")));
    QCOMPARE(prompter.messages.size(), std::size_t(1));  // nothing went wrong on the way

    // "只收集新宝贝" and the same shop again: all of it was just copied.
    auto* newOnly = find<QCheckBox>(&window, "newOnly");
    QVERIFY(newOnly != nullptr);
    QTest::mouseClick(newOnly, Qt::LeftButton);
    QVERIFY(newOnly->isChecked());
    QTest::keyClick(address, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(ctx.log.text().find("新宝贝：0") != std::string::npos, 30000);
    QCOMPARE(ctx.items.rowCount(), 0);
    QCOMPARE(newCount->text(), QString());  // nothing in the list, nothing new in it
  }

  // The real program, started while a window holds the data folder, asks
  // that window to come back and ends with status 0.
  void secondProgramBringsTheRunningWindowBack() {
    AppContext ctx;
    fenlio::testing::ScriptedPrompter prompter;
    MainWindow window(ctx, prompter);
    SingleInstance instance(QString::fromStdString(fenlio::paths::dataDir()));
    QCOMPARE(instance.claim(), SingleInstance::Claim::Only);
    connect(&instance, &SingleInstance::activationRequested, &window, &MainWindow::bringToFront);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.hide();

    const QString program = copyProgram(temp_->path());
    QVERIFY(!program.isEmpty());
    QProcess second;
    prepareCopy(second);
    second.start(program, {QStringLiteral("--deploy"), QString::fromStdString(deployFile_)});
    QVERIFY(second.waitForStarted(10000));
    // The window thread must keep serving the socket while the program asks.
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 20000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QTRY_VERIFY(window.isVisible());
    QCOMPARE(sim_->requestCount(), 0);  // it never got as far as loading credentials
  }

  // A copy that died leaves its lock file; the next start takes over. The
  // program's folder has Chinese characters and a blank in its name: the
  // copy finds its deploy.ini and takes its lock there all the same.
  void aCrashedCopyDoesNotBlockTheNextStart() {
    const std::string folder = temp_->path() + "/程序 文件夹";
    QVERIFY(fenlio::files::makeDirectories(folder));
    const QString program = copyProgram(folder);
    QVERIFY(!program.isEmpty());
    QProcess first;
    prepareCopy(first);
    first.start(program, {QStringLiteral("--deploy"), QString::fromStdString(deployFile_)});
    QVERIFY(first.waitForStarted(10000));
    SingleInstance next(QString::fromStdString(folder));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(next.lockPath()), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(sim_->requestCount() > 0, 20000);  // it is past its start
    first.kill();  // SIGKILL; on Windows TerminateProcess
    QVERIFY(first.waitForFinished(10000));
    QVERIFY(QFile::exists(next.lockPath()));
    QCOMPARE(next.claim(), SingleInstance::Claim::Only);
  }
};

QTEST_MAIN(WindowXcbTest)
#include "tst_window_xcb.moc"
