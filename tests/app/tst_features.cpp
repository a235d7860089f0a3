// The window's commands that reach the core, against the in-process
// simulator: "添加到列表", the list files, the spreadsheet copy, the
// generation run with its buttons and finished window, and the saved list.
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <condition_variable>
#include <csignal>
#include <mutex>

#include "app/address_box.h"
#include "app/app_context.h"
#include "app/collection_tab.h"
#include "app/features.h"
#include "app/finished_window.h"
#include "app/item_list_view.h"
#include "app/log_view.h"
#include "app/main_window.h"
#include "app/splash.h"
#include "app/startup.h"
#include "app/toolbar_modes.h"
#include "app/tray_exit.h"
#include "base/filesys.h"
#include "base/paths.h"
#include "base/text.h"
#include "engine/batch_run.h"
#include "gui_support.h"
#include "itemlist/list_autosave.h"
#include "sim/simulator.h"
#include "support/simfixture.h"
#include "support/tempdir.h"

using namespace fenlio::app;
using fenlio::testing::readFile;
using fenlio::testing::writeFile;

class FeaturesTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<fenlio::testing::TempDir> temp_;
  std::unique_ptr<fenlio::sim::Simulator> sim_;
  std::unique_ptr<AppContext> ctx_;
  std::unique_ptr<fenlio::testing::ScriptedPrompter> prompter_;
  std::unique_ptr<MainWindow> window_;
  std::vector<QUrl> opened_;
  std::vector<int> ended_;
  // Holds the simulated item page until the test lets it go.
  std::mutex pageMutex_;
  std::condition_variable pageCv_;
  bool pageHeld_ = false;
  int pagesWaiting_ = 0;

  Features* features() const { return window_->features(); }
  CollectionTab* tab() const { return window_->collection(); }
  QStringList ids() const {
    QStringList out;
    for (int r = 0; r < ctx_->items.rowCount(); ++r) out << QString::fromStdString(ctx_->items.cellText(r, 3));
    return out;
  }
  void addRows(const QStringList& rowIds) {
    for (const QString& id : rowIds) {
      ctx_->items.appendRow("宝贝" + id.toStdString(), "1.00", "http://item/" + id.toStdString(), id.toStdString());
    }
    ctx_->items.refreshCount();
  }
  void startUp() {
    StartupOptions o;
    o.deployFile = temp_->path() + "/deploy.ini";
    o.optionsFile = temp_->path() + "/options/options.ini";
    o.bindProcessor = false;
    SplashWindow splash;
    QCOMPARE(int(runStartup(*window_, splash, o).status), int(StartupStatus::Ready));
    features()->setUrlOpener([this](const QUrl& u) {
      opened_.push_back(u);
      return true;
    });
    features()->setFileOpener([this](const QUrl& u) {
      opened_.push_back(u);
      return true;
    });
    features()->setProcessEnd([this](int code) { ended_.push_back(code); });
    features()->setRunnerSetup([](fenlio::engine::BatchRunner& r) { r.setFetchTimeout(10); });
  }

 private slots:
  void initTestCase() { std::signal(SIGPIPE, SIG_IGN); }

  void init() {
    temp_ = std::make_unique<fenlio::testing::TempDir>();
    fenlio::paths::overrideProgramDir(temp_->path());
    fenlio::sim::SimOptions so;
    so.dataDir = FENLIO_SIM_DATA_DIR;
    sim_ = std::make_unique<fenlio::sim::Simulator>(so);
    fenlio::sim::installAll(*sim_);
    // An item page with the markers recognition reads, held while the test
    // asks; on a host of its own, apart from the simulated marketplace.
    sim_->route("GET", "heldpage", "/item\\.htm", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::unique_lock lock(pageMutex_);
        ++pagesWaiting_;
        pageCv_.notify_all();
        pageCv_.wait(lock, [this] { return !pageHeld_; });
        --pagesWaiting_;
      }
      const std::string id = req.get_param_value("id");
      res.set_content(fenlio::text::utf8ToGbk("<html><head><title>页面宝贝" + id + "</title></head><body>itemId:\"" +
                                              id + "\",</body></html>"),
                      "text/html; charset=gbk");
    });
    const int port = sim_->start(0);
    QVERIFY(port > 0);
    fenlio::testing::writeDeployFile(temp_->path(), port, so.keyRotation, so.secretRotation);
    ctx_ = std::make_unique<AppContext>();
    prompter_ = std::make_unique<fenlio::testing::ScriptedPrompter>();
    window_ = std::make_unique<MainWindow>(*ctx_, *prompter_);
    opened_.clear();
    ended_.clear();
  }
  void cleanup() {
    {
      std::lock_guard lock(pageMutex_);
      pageHeld_ = false;
    }
    pageCv_.notify_all();
    window_.reset();
    ctx_.reset();
    sim_->stop();
    sim_.reset();
    fenlio::paths::overrideProgramDir({});
    temp_.reset();
  }

  void addToListRunsBesideTheWindow() {
    startUp();
    window_->switchPage(2);
    {
      std::lock_guard lock(pageMutex_);
      pageHeld_ = true;
    }
    tab()->addressBox()->setText(QString::fromStdString(sim_->url("heldpage", "/item.htm?id=1000003")));
    QTest::mouseClick(tab()->addButton(), Qt::LeftButton);
    {
      std::unique_lock lock(pageMutex_);
      const bool arrived = pageCv_.wait_for(lock, std::chrono::seconds(10), [this] { return pagesWaiting_ == 1; });
      QVERIFY(arrived);
    }
    // While the page is being read the window answers, and input is closed.
    QVERIFY(features()->recognizing());
    QVERIFY(!tab()->addButton()->isEnabled());
    QVERIFY(!tab()->addressBox()->isEnabled());
    int ticks = 0;
    QTimer::singleShot(10, this, [&] { ++ticks; });
    QTRY_COMPARE(ticks, 1);
    QCOMPARE(ctx_->items.rowCount(), 0);
    {
      std::lock_guard lock(pageMutex_);
      pageHeld_ = false;
    }
    pageCv_.notify_all();
    QTRY_VERIFY(!features()->recognizing());
    QVERIFY(tab()->addButton()->isEnabled());
    QVERIFY(tab()->addressBox()->isEnabled());
    QCOMPARE(ctx_->items.rowCount(), 1);
    QCOMPARE(ctx_->items.cellText(0, 0), std::string("页面宝贝1000003"));
    QCOMPARE(ctx_->items.cellText(0, 3), std::string("1000003"));
    QCOMPARE(tab()->countLabel()->text(), QStringLiteral("1"));
  }

  void addToListWithoutModeDoesNothing() {
    startUp();
    tab()->addressBox()->setText(QString::fromStdString(sim_->url("heldpage", "/item.htm?id=1000003")));
    QSignalSpy done(features(), &Features::recognitionFinished);
    features()->addToList();
    QTRY_COMPARE(done.count(), 1);
    QCOMPARE(ctx_->items.rowCount(), 0);
    QCOMPARE(sim_->requestCount(), 1);  // the credential document only
  }

  void listFilesRoundTrip() {
    startUp();
    const QString file = QString::fromStdString(temp_->file("items.txt"));
    // An empty list exports nothing and asks nothing.
    prompter_->fileAnswers = {file};
    features()->exportList();
    QCOMPARE(prompter_->fileAnswers.size(), std::size_t(1));
    QVERIFY(!fenlio::files::exists(file.toStdString()));

    ctx_->items.appendRow("A", "9.90", "addrA", "12");
    ctx_->items.appendRow("B", "", "addrB", "34");
    QTest::mouseClick(tab()->exportButton(), Qt::LeftButton);
    QCOMPARE(prompter_->lastFilter, QStringLiteral("宝贝列表文件(*.txt)"));
    QCOMPARE(prompter_->lastSuffix, QStringLiteral("txt"));
    QCOMPARE(prompter_->messages.back().title, QStringLiteral("信息："));
    QCOMPARE(prompter_->messages.back().text, QStringLiteral("宝贝列表已经成功导出！"));
    QCOMPARE(readFile(file.toStdString()), std::string("A||12||9.90||addrA\r\nB||34||||addrB\r\n"));

    ctx_->items.removeAll();
    prompter_->fileAnswers = {file};
    QTest::mouseClick(tab()->importButton(), Qt::LeftButton);
    QCOMPARE(prompter_->messages.back().title, QStringLiteral("温馨提示："));
    QCOMPARE(prompter_->messages.back().text, QStringLiteral("已经成功导入宝贝列表！"));
    QCOMPARE(ids(), (QStringList{"12", "34"}));
    QCOMPARE(ctx_->items.cellText(1, 1), std::string());
    QCOMPARE(tab()->countLabel()->text(), QStringLiteral("2"));

    // A file that cannot be read leaves the list as it was.
    prompter_->fileAnswers = {QString::fromStdString(temp_->file("missing.txt"))};
    features()->importList();
    QCOMPARE(prompter_->messages.back().title, QStringLiteral("提示"));
    QCOMPARE(ids(), (QStringList{"12", "34"}));
  }

  void spreadsheetWithoutProgramStillOpensThePath() {
    startUp();
    addRows({"1"});
    fenlio::spreadsheet::Options none;
    none.searchPath = temp_->path() + "/no-programs-here";
    features()->setSpreadsheetOptions(none);
    QSignalSpy done(features(), &Features::spreadsheetFinished);
    tab()->listView()->openInSpreadsheetRequested();
    QTRY_COMPARE(done.count(), 1);
    QCOMPARE(prompter_->messages.size(), std::size_t(1));
    QVERIFY(!prompter_->messages[0].text.isEmpty());
    QCOMPARE(opened_.size(), std::size_t(1));
    QCOMPARE(opened_[0], QUrl::fromLocalFile(QString::fromStdString(temp_->path() + "/temp.xls")));
  }

  void runToTheFinishedWindow() {
    startUp();
    const QString defaultPath = tab()->packagePath();
    // 1000904 answers with an empty body: it fails and stays in the list.
    addRows({"1000001", "1000002", "1000904", "1000003"});
    QSignalSpy finished(features(), &Features::runFinished);
    QTest::mouseClick(tab()->generateButton(), Qt::LeftButton);
    QVERIFY(window_->runUnderway() || finished.count() == 1);
    if (finished.count() == 0) {
      QVERIFY(!tab()->generateButton()->isEnabled());
      QVERIFY(tab()->pauseButton()->isEnabled());
      QVERIFY(tab()->stopButton()->isEnabled());
      QVERIFY(!tab()->runProgress()->isHidden());
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    QVERIFY(!window_->runUnderway());
    QVERIFY(tab()->generateButton()->isEnabled());
    QVERIFY(!tab()->pauseButton()->isEnabled());
    QVERIFY(!tab()->stopButton()->isEnabled());
    QVERIFY(tab()->runProgress()->isHidden());
    QCOMPARE(ids(), QStringList{"1000904"});
    QCOMPARE(tab()->countLabel()->text(), QStringLiteral("1"));
    QVERIFY(fenlio::files::exists(defaultPath.toStdString()));

    FinishedWindow* w = features()->finishedWindow();
    QVERIFY(w != nullptr && w->isVisible());
    QCOMPARE(w->windowTitle(), QStringLiteral("复制完成！"));
    QVERIFY(!w->isModal());
    QCOMPARE(w->totalLabel()->text(), QStringLiteral("下载总数： 4"));
    QCOMPARE(w->copiedLabel()->text(), QStringLiteral("成功下载： 3"));
    QCOMPARE(w->failedLabel()->text(), QStringLiteral("下载失败： 1"));
    QVERIFY(w->helpButton()->isVisible());
    w->helpButton()->click();
    QCOMPARE(opened_.size(), std::size_t(1));
    QCOMPARE(opened_[0].toString(), QString::fromStdString(ctx_->deployment.failed_help_page));

    // The next run gets a fresh default instead of overwriting this package.
    QVERIFY(tab()->packagePath() != defaultPath);
    QVERIFY(tab()->packagePath().startsWith(QString::fromStdString(temp_->path() + "/csv")));
  }

  void allCopiedHidesTheHelpButton() {
    startUp();
    addRows({"1000001"});
    QSignalSpy finished(features(), &Features::runFinished);
    features()->startRun();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    QVERIFY(features()->finishedWindow() != nullptr);
    QVERIFY(!features()->finishedWindow()->helpButton()->isVisible());
    QCOMPARE(ctx_->items.rowCount(), 0);
  }

  void refusedStartsAreMessages_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty path") << "" << 1 << QString::fromUtf8(fenlio::engine::kBadPackagePathMessage);
    QTest::newRow("1001 rows") << "/tmp/x.csv" << 1001 << QString::fromUtf8(fenlio::engine::kTooManyRowsMessage);
  }
  void refusedStartsAreMessages() {
    QFETCH(QString, path);
    QFETCH(int, rows);
    QFETCH(QString, message);
    startUp();
    for (int i = 0; i < rows; ++i) ctx_->items.appendRow("n", "", "", std::to_string(i));
    tab()->pathBox()->setText(path);
    features()->startRun();
    QCOMPARE(prompter_->messages.size(), std::size_t(1));
    QCOMPARE(prompter_->messages[0].title, QStringLiteral("提示"));
    QCOMPARE(prompter_->messages[0].text, message);
    QVERIFY(!window_->runUnderway());
    QVERIFY(tab()->generateButton()->isEnabled());
  }

  void pauseStopAndEditsDuringARun() {
    startUp();
    sim_->setLatencyMs(400);
    addRows({"1000001", "1000002", "1000003", "1000004", "1000005", "1000006"});
    QSignalSpy finished(features(), &Features::runFinished);
    features()->startRun();
    QVERIFY(window_->runUnderway());

    QTest::mouseClick(tab()->pauseButton(), Qt::LeftButton);
    QCOMPARE(tab()->pauseButton()->text(), QStringLiteral("继续"));
    QTest::mouseClick(tab()->pauseButton(), Qt::LeftButton);
    QCOMPARE(tab()->pauseButton()->text(), QStringLiteral("暂停"));

    // The list is the run's: edits are refused with a message.
    const int rows = ctx_->items.rowCount();
    QTest::mouseClick(tab()->clearButton(), Qt::LeftButton);
    prompter_->fileAnswers = {QString::fromStdString(temp_->file("x.txt"))};
    features()->importList();
    QCOMPARE(ctx_->items.rowCount(), rows);
    QCOMPARE(prompter_->messages.size(), std::size_t(2));
    QCOMPARE(prompter_->messages[0].text, kRunEditRefused);
    QCOMPARE(prompter_->fileAnswers.size(), std::size_t(1));  // no dialog either

    // The exit confirmation warns while the run goes on.
    prompter_->exitAnswers = {false};
    window_->switchPage(7);
    QCOMPARE(prompter_->exitAsked, std::vector<bool>{true});

    QTest::mouseClick(tab()->stopButton(), Qt::LeftButton);
    QVERIFY(!window_->runUnderway());
    QVERIFY(tab()->generateButton()->isEnabled());
    QVERIFY(!tab()->stopButton()->isEnabled());
    // A stopped run never finishes: no window, no package, the rows stay.
    QTest::qWait(1500);
    QCOMPARE(finished.count(), 0);
    QVERIFY(features()->finishedWindow() == nullptr);
    QCOMPARE(ctx_->items.rowCount(), rows);
    QVERIFY(!fenlio::files::exists(tab()->packagePath().toStdString()));
  }

  void savedListComesBackAndIsFlushedOnExit() {
    writeFile(temp_->file("itemlist.autosave.txt"), "A||11||1.00||addrA\r\nB||22||2.00||addrB\r\n");
    startUp();
    QCOMPARE(ids(), (QStringList{"11", "22"}));
    QTRY_VERIFY(tab()->logView()->toPlainText().contains(QStringLiteral("已恢复上次的宝贝列表")));
    // A row added just before "确 定" is in the file when the process ends.
    ctx_->items.appendRow("C", "3.00", "addrC", "33");
    std::string atEnd;
    features()->setProcessEnd([&](int code) {
      ended_.push_back(code);
      atEnd = readFile(temp_->file("itemlist.autosave.txt"));
    });
    prompter_->exitAnswers = {true};
    window_->trayExit()->confirmExit();
    QCOMPARE(ended_, std::vector<int>{0});
    QVERIFY2(atEnd.find("C||33||3.00||addrC\r\n") != std::string::npos, atEnd.c_str());
  }

  void closingTheWindowDuringRecognitionDoesNotHang() {
    startUp();
    window_->switchPage(2);
    {
      std::lock_guard lock(pageMutex_);
      pageHeld_ = true;
    }
    tab()->addressBox()->setText(QString::fromStdString(sim_->url("heldpage", "/item.htm?id=1000005")));
    features()->addToList();
    {
      std::unique_lock lock(pageMutex_);
      QVERIFY(pageCv_.wait_for(lock, std::chrono::seconds(10), [this] { return pagesWaiting_ == 1; }));
    }
    // Let the page go and take the window down at once, without serving its
    // events: the recognition thread must still be able to add its row.
    {
      std::lock_guard lock(pageMutex_);
      pageHeld_ = false;
    }
    pageCv_.notify_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    window_.reset();
    QCOMPARE(ctx_->items.rowCount(), 1);
  }
};

QTEST_MAIN(FeaturesTest)
#include "tst_features.moc"
