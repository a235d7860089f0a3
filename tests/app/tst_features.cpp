// The window's commands that reach the core, against the in-process
// simulator: "添加到列表", the list files, the spreadsheet copy, the
// generation run with its buttons and finished window, and the saved list.

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <condition_variable>
#include <mutex>

#include "app/address_box.h"
#include "app/app_context.h"
#include "app/collection_tab.h"
#include "app/features.h"
#include "app/finished_window.h"
#include "app/help_pages.h"
#include "app/item_list_view.h"
#include "app/list_actions.h"
#include "app/log_view.h"
#include "app/main_window.h"
#include "app/path_box.h"
#include "app/run_controller.h"
#include "app/settings_page.h"
#include "app/splash.h"
#include "app/startup.h"
#include "app/toolbar_modes.h"
#include "app/tray_exit.h"
#include "base/filesys.h"
#include "base/paths.h"
#include "base/text.h"
#include "run/batch_run.h"
#include "run/package_lock.h"
#include "run/run_journal.h"
#include "sim/allowance_modes.h"
#include "support/program_run.h"
#include "support/test_system.h"
#include "support/xlsx_reader.h"
#include "gui_support.h"
#include "app/shown_path.h"
#include "itemlist/list_autosave.h"
#include "platform/process.h"
#include "run/request_log.h"
#include "sim/simulator.h"
#include "simulated_services.h"

using namespace fenlio::app;
using fenlio::testing::readFile;
using fenlio::testing::writeFile;

class FeaturesTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<fenlio::testing::SimulatedServices> services_;
  fenlio::testing::TempDir* temp_ = nullptr;
  fenlio::sim::Simulator* sim_ = nullptr;
  std::string storeFile_;  // empty: the data folder's record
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
    o.storeFile = storeFile_;
    SplashWindow splash;
    QCOMPARE(int(runStartup(*window_, splash, o).status), int(StartupStatus::Ready));
    features()->run()->setUrlOpener([this](const QUrl& u) {
      opened_.push_back(u);
      return true;
    });
    features()->lists()->setFileOpener([this](const QUrl& u) {
      opened_.push_back(u);
      return true;
    });
    features()->setProcessEnd([this](int code) { ended_.push_back(code); });
    features()->run()->setRunnerSetup([](fenlio::engine::BatchRunner& r) { r.setFetchTimeout(10); });
  }

  void holdPage(bool held) {
    {
      std::lock_guard lock(pageMutex_);
      pageHeld_ = held;
    }
    pageCv_.notify_all();
  }
  bool waitForHeldPage() {
    std::unique_lock lock(pageMutex_);
    return pageCv_.wait_for(lock, std::chrono::seconds(10), [this] { return pagesWaiting_ == 1; });
  }
  // Everything the user could change the mode, the list or the settings with.
  QList<QWidget*> inputsLockedWhileRecognising() const {
    QList<QWidget*> inputs = {tab()->addButton(),       tab()->addressBox(),       tab()->generateButton(),
                              tab()->importButton(),    tab()->exportButton(),     tab()->deleteButton(),
                              tab()->clearButton(),     tab()->changePathButton(), window_->configPage(),
                              window_->tabs()->tabBar()};
    for (int p = 1; p <= 6; ++p) inputs << window_->header()->button(p);
    return inputs;
  }

 private slots:
  void initTestCase() { fenlio::platform::ignoreBrokenPipe(); }

  void init() {
    services_ = std::make_unique<fenlio::testing::SimulatedServices>();
    temp_ = &services_->temp();
    sim_ = &services_->sim();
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
    QVERIFY(services_->start());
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
    services_.reset();
  }

  // The page is read beside the window; meanwhile the window takes no other
  // input, and a mode switch cannot reach the recognition under way.
  void recognitionTakesNoOtherInput() {
    startUp();
    window_->switchPage(2);
    holdPage(true);
    tab()->addressBox()->setText(QString::fromStdString(sim_->url("heldpage", "/item.htm?id=1000003")));
    QTest::mouseClick(tab()->addButton(), Qt::LeftButton);
    QVERIFY(waitForHeldPage());
    QVERIFY(features()->recognizing());
    for (QWidget* w : inputsLockedWhileRecognising()) QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    QVERIFY(window_->header()->button(7)->isEnabled());  // "退出系统" stays
    QVERIFY(!tab()->listView()->menuEnabled());
    // The window still answers...
    int ticks = 0;
    QTimer::singleShot(10, this, [&] { ++ticks; });
    QTRY_COMPARE(ticks, 1);
    // ...but a page or mode switch, a second "添加到列表" or a run do not happen.
    window_->switchPage(4);
    window_->switchPage(5);
    features()->addToList();
    QCOMPARE(ctx_->inputMode.get(), std::string("单品"));
    QCOMPARE(window_->tabs()->currentIndex(), 1);
    QCOMPARE(ctx_->items.rowCount(), 0);

    holdPage(false);
    QTRY_VERIFY(!features()->recognizing());
    for (QWidget* w : inputsLockedWhileRecognising()) QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    QVERIFY(tab()->listView()->menuEnabled());
    QCOMPARE(ctx_->items.rowCount(), 1);
    QCOMPARE(ctx_->items.cellText(0, 0), std::string("页面宝贝1000003"));
    QCOMPARE(ctx_->items.cellText(0, 3), std::string("1000003"));
    QCOMPARE(tab()->countLabel()->text(), QStringLiteral("1"));
  }

  // Enter does what "添加到列表" does; the new row is selected and in view.
  void enterAddsTheItemAndShowsItsRow() {
    startUp();
    addRows({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15"});
    window_->switchPage(2);
    tab()->addressBox()->setText(QString::fromStdString(sim_->url("heldpage", "/item.htm?id=1000007")));
    QSignalSpy done(features(), &Features::recognitionFinished);
    QTest::keyClick(tab()->addressBox(), Qt::Key_Return);
    QTRY_COMPARE(done.count(), 1);
    QCOMPARE(ctx_->items.rowCount(), 16);
    QCOMPARE(ctx_->items.cellText(15, 3), std::string("1000007"));
    QCOMPARE(ctx_->items.selectedRows(), std::vector<int>{15});
    ItemListView* view = tab()->listView();
    QVERIFY(view->selectionModel()->isRowSelected(15, QModelIndex()));
    QVERIFY(view->viewport()->rect().contains(view->visualRect(view->model()->index(15, 0)).center()));
  }

  // During a run a selected row leaves the list with the copied ones: a row
  // added then is shown, never selected.
  void rowAddedDuringARunIsNotSelected() {
    startUp();
    sim_->setLatencyMs(300);
    addRows({"1000001", "1000002", "1000003", "1000004", "1000005", "1000006"});
    features()->run()->startRun();
    QVERIFY(window_->runUnderway());
    window_->switchPage(2);
    tab()->addressBox()->setText(QString::fromStdString(sim_->url("heldpage", "/item.htm?id=1000009")));
    QSignalSpy done(features(), &Features::recognitionFinished);
    features()->addToList();
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 20000);
    const int added = ctx_->items.rowCount() - 1;
    QCOMPARE(ctx_->items.cellText(added, 3), std::string("1000009"));
    const std::vector<int> selected = ctx_->items.selectedRows();
    QVERIFY(std::find(selected.begin(), selected.end(), added) == selected.end());
    QTest::mouseClick(tab()->stopButton(), Qt::LeftButton);
  }

  void addToListWithoutModeSaysWhatIsMissing() {
    startUp();
    tab()->addressBox()->setText(QString::fromStdString(sim_->url("heldpage", "/item.htm?id=1000003")));
    QTest::mouseClick(tab()->addButton(), Qt::LeftButton);
    QVERIFY(!features()->recognizing());
    QCOMPARE(tab()->addressCaption()->text(), kModeHintCaption);
    QTRY_VERIFY(tab()->logView()->toPlainText().contains(QStringLiteral("请先点击“单个采集”、“列表采集”或“店铺采集”")));
    QCOMPARE(ctx_->items.rowCount(), 0);
    QCOMPARE(sim_->requestCount(), 1);  // the credential document only
    // Choosing a mode puts the caption right.
    window_->switchPage(2);
    QCOMPARE(tab()->addressCaption()->text(), QStringLiteral("宝贝地址："));
  }

  // A crawl reads the input mode for every listing page: while it runs the
  // other modes cannot be chosen, and afterwards they can.
  void modeStaysWhileACrawlReadsPages() {
    startUp();
    sim_->setLatencyMs(150);
    window_->switchPage(4);
    tab()->addressBox()->setText(QString::fromStdString(sim_->url("shop1-t7", "/index.htm")));
    QSignalSpy done(features(), &Features::recognitionFinished);
    features()->addToList();
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 20000);
    QVERIFY(features()->crawling());
    QVERIFY(!window_->header()->button(2)->isEnabled());
    QVERIFY(!window_->header()->button(3)->isEnabled());
    QVERIFY(window_->header()->button(4)->isEnabled());
    window_->switchPage(3);
    QCOMPARE(ctx_->inputMode.get(), std::string("店铺"));
    window_->switchPage(5);  // other pages stay open
    QCOMPARE(window_->tabs()->currentIndex(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(!features()->crawling(), 30000);
    QTRY_VERIFY(window_->header()->button(3)->isEnabled());
    QCOMPARE(ctx_->items.rowCount(), 70);
    window_->switchPage(3);
    QCOMPARE(ctx_->inputMode.get(), std::string("列表"));
  }

  void openFailuresAreToldInAMessageAndTheLog() {
    startUp();
    // A help link that no program takes.
    const QString help = QString::fromStdString(ctx_->deployment.help_page);
    window_->helpPage()->setUrlOpener([](const QUrl&) { return false; });
    emit window_->helpPage()->browser()->anchorClicked(QUrl(help));
    QCOMPARE(prompter_->messages.size(), std::size_t(1));
    QCOMPARE(prompter_->messages[0].title, QStringLiteral("提示"));
    QCOMPARE(prompter_->messages[0].text, openFailureText(OpenResult::NoProgram, help));
    QTRY_VERIFY(tab()->logView()->toPlainText().contains(QStringLiteral("无法打开：") + help));

    // The spreadsheet copy was written, but nothing opens it.
    addRows({"1", "2", "3"});
    fenlio::spreadsheet::Options twoPerSheet;
    twoPerSheet.rowsPerSheet = 2;
    features()->lists()->setSpreadsheetOptions(twoPerSheet);
    features()->lists()->setFileOpener([](const QUrl&) { return false; });
    QSignalSpy done(features()->lists(), &ListActions::spreadsheetFinished);
    features()->lists()->openInSpreadsheet();
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 20000);
    const QString workbook = QString::fromStdString(temp_->path() + "/temp.xlsx");
    QCOMPARE(prompter_->messages.size(), std::size_t(2));
    QCOMPARE(prompter_->messages[1].text, openFailureText(OpenResult::NoProgram, fenlio::app::shownPath(workbook)));
    // It holds the list from the window, the third row on a second sheet.
    std::string error;
    const auto sheets = fenlio::testing::readWorkbook(workbook.toStdString(), error);
    QVERIFY2(sheets.size() == 2, error.c_str());
    QCOMPARE(sheets[0].rows.size(), std::size_t(3));
    QCOMPARE(sheets[1].rows.size(), std::size_t(2));
    QCOMPARE(sheets[1].rows[0].at(0).text, std::string("宝贝名称"));
    QCOMPARE(sheets[1].rows[1].at(0).text, ctx_->items.cellText(2, 0));
    QVERIFY(tab()->logView()->toPlainText().contains(QStringLiteral("表格分为 2 个工作表")));
  }

  void listFilesRoundTrip() {
    startUp();
    const QString file = QString::fromStdString(temp_->file("items.txt"));
    // An empty list exports nothing and asks nothing.
    prompter_->fileAnswers = {file};
    features()->lists()->exportList();
    QCOMPARE(prompter_->fileAnswers.size(), std::size_t(1));
    QVERIFY(!fenlio::files::exists(file.toStdString()));

    ctx_->items.appendRow("A", "9.90", "addrA", "12");
    ctx_->items.appendRow("B", "", "addrB", "34");
    QTest::mouseClick(tab()->exportButton(), Qt::LeftButton);
    // The first dialog opens in the package's folder, not the working folder.
    QCOMPARE(prompter_->lastSuggested, QString::fromStdString(temp_->path()));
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
    prompter_->confirmAnswers = {true};
    prompter_->fileAnswers = {QString::fromStdString(temp_->file("missing.txt"))};
    features()->lists()->importList();
    QCOMPARE(prompter_->messages.back().title, QStringLiteral("提示"));
    QCOMPARE(ids(), (QStringList{"12", "34"}));

    // Importing over rows asks first; "取消" keeps them and opens no dialog.
    writeFile(file.toStdString(), "C||56||1.00||addrC\r\n");
    prompter_->confirmAsked.clear();
    prompter_->fileAnswers = {file};
    features()->lists()->importList();
    QCOMPARE(prompter_->confirmAsked.size(), std::size_t(1));
    QCOMPARE(prompter_->confirmAsked[0].text, QStringLiteral("当前列表中有 2 个宝贝，导入会替换它们。继续吗？"));
    QCOMPARE(ids(), (QStringList{"12", "34"}));
    QCOMPARE(prompter_->fileAnswers.size(), std::size_t(1));
    prompter_->confirmAnswers = {true};
    features()->lists()->importList();
    QCOMPARE(ids(), QStringList{"56"});
  }

  void spreadsheetThatCannotBeWrittenIsToldAndStillOpened() {
    startUp();
    addRows({"1"});
    // A folder where the workbook goes: it cannot be replaced.
    const std::string workbook = temp_->path() + "/temp.xlsx";
    QVERIFY(fenlio::files::makeDirectories(workbook + "/inside"));
    QSignalSpy done(features()->lists(), &ListActions::spreadsheetFinished);
    tab()->listView()->openInSpreadsheetRequested();
    QTRY_COMPARE(done.count(), 1);
    QCOMPARE(prompter_->messages.size(), std::size_t(1));
    QCOMPARE(prompter_->messages[0].title, QStringLiteral("提示"));
    QVERIFY(prompter_->messages[0].text.startsWith(QStringLiteral("生成表格文件失败。\n")));
    QVERIFY(prompter_->messages[0].text.contains(QString::fromStdString(workbook)));
    QVERIFY(fenlio::files::isDirectory(workbook + "/inside"));
    QCOMPARE(opened_.size(), std::size_t(1));
    QCOMPARE(opened_[0], QUrl::fromLocalFile(QString::fromStdString(workbook)));
  }

  void runToTheFinishedWindow() {
    startUp();
    const QString defaultPath = tab()->packagePath();
    // 1000904 answers with an empty body: it fails and stays in the list.
    addRows({"1000001", "1000002", "1000904", "1000003"});
    QSignalSpy finished(features()->run(), &RunController::runFinished);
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

    FinishedWindow* w = features()->run()->finishedWindow();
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

    // The next run gets a fresh default instead of overwriting this package;
    // the log keeps where this one went.
    QVERIFY(tab()->packagePath() != defaultPath);
    QVERIFY(tab()->packagePath().startsWith(QString::fromStdString(temp_->path() + "/csv")));
    QTRY_VERIFY(tab()->logView()->toPlainText().contains(QStringLiteral("数据包文件：") + fenlio::app::shownPath(defaultPath)));
  }

  void theAllowanceIsWaitedOutVisiblyAndAnEndItMakesIsSaid() {
    // A record of its own: the day's ban must not reach other tests.
    storeFile_ = temp_->path() + "/allowance.db";
    startUp();
    storeFile_.clear();
    std::string error;
    QVERIFY(fenlio::sim::setAllowanceModes(*sim_, {{"per_day", "2"}, {"day_seconds", "3"}}, error));
    addRows({"1000001", "1000002", "1000003", "1000005", "1000007", "1000008", "1000009", "1000010"});
    QSignalSpy finished(features()->run(), &RunController::runFinished);
    QTest::mouseClick(tab()->generateButton(), Qt::LeftButton);
    // Every credential held: the progress counts the wait down.
    QTRY_VERIFY_WITH_TIMEOUT(tab()->runProgress()->format().contains(QRegularExpression(QStringLiteral(
                                 "^[0-9]+/8 等待[1-3]秒$"))),
                             10000);
    // The next "day" is spent at once and lasts to Beijing midnight: past
    // max_wait_minutes, the run ends with what it has.
    QVERIFY(fenlio::sim::setAllowanceModes(*sim_, {{"per_day", "1"}}, error));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
    FinishedWindow* w = features()->run()->finishedWindow();
    QVERIFY(w != nullptr && w->isVisible());
    QVERIFY(w->allowanceLabel()->isVisible());
    QVERIFY(w->allowanceLabel()->text().startsWith(QStringLiteral("接口调用额度已用完：")));
    QVERIFY(w->allowanceLabel()->text().endsWith(QStringLiteral(" 后可以继续")));
    QCOMPARE(w->failedLabel()->text(), QStringLiteral("下载失败： 0"));
    QVERIFY(!w->helpButton()->isVisible());
    QVERIFY(ctx_->items.rowCount() > 0);
    QVERIFY(tab()->logView()->toPlainText().contains(w->allowanceLabel()->text()));
    fenlio::sim::setAllowanceModes(*sim_, {}, error);
  }

  void allCopiedHidesTheHelpButtonButSaysWhichPicturesFailed() {
    startUp();
    addRows({"1000001"});
    // One of its pictures cannot be had: the item is copied all the same.
    sim_->setItemFault("/bao/uploaded/i2/1000001/T1kS2014b.png", fenlio::sim::Fault::Error500);
    QSignalSpy finished(features()->run(), &RunController::runFinished);
    features()->run()->startRun();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    FinishedWindow* w = features()->run()->finishedWindow();
    QVERIFY(w != nullptr);
    QVERIFY(!w->helpButton()->isVisible());
    QCOMPARE(ctx_->items.rowCount(), 0);
    QVERIFY(w->picturesLabel()->isVisible());
    QCOMPARE(w->picturesLabel()->text(), QStringLiteral("图片下载失败： 1"));
  }

  // Its pictures come back empty the first time they are asked for: the
  // report names them, and the window fetches them again.
  void theFinishedWindowOpensTheReportAndFetchesFailedPicturesAgain() {
    startUp();
    QVERIFY(ctx_->record != nullptr);
    addRows({"1000204"});
    QSignalSpy finished(features()->run(), &RunController::runFinished);
    features()->run()->startRun();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    FinishedWindow* w = features()->run()->finishedWindow();
    QVERIFY(w != nullptr);
    QCOMPARE(w->picturesLabel()->text(), QStringLiteral("图片下载失败： 3"));
    // Each empty picture file is also a finding of the check.
    QCOMPARE(w->checkLabel()->text(), QStringLiteral("检查提示：3"));
    QVERIFY(w->reportButton()->isEnabled());
    w->reportButton()->click();
    QCOMPARE(opened_.size(), std::size_t(1));
    QVERIFY(opened_[0].isLocalFile());
    QVERIFY(opened_[0].toLocalFile().endsWith(QStringLiteral("-报告.csv")));
    const std::string report = fenlio::files::readAll(opened_[0].toLocalFile().toStdString()).value_or("");
    QCOMPARE(std::count(report.begin(), report.end(), '\n'), 1 + 1 + 3 + 3);

    QVERIFY(w->repairButton()->isEnabled());
    w->repairButton()->click();
    QVERIFY(!w->repairButton()->isEnabled());
    auto* result = w->findChild<QLabel*>(QStringLiteral("repairResult"));
    QVERIFY(result != nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(result->text(), QStringLiteral("重新下载图片：成功 3，仍失败 0"), 30000);
    QCOMPARE(w->picturesLabel()->text(), QStringLiteral("图片下载失败： 0"));
    QVERIFY(!w->repairButton()->isEnabled());
    const std::string repaired = fenlio::files::readAll(opened_[0].toLocalFile().toStdString()).value_or("");
    QCOMPARE(std::count(repaired.begin(), repaired.end(), '\n'), 2);
  }

  // A picture that failed before a stop counts in the continued run's window,
  // and the repair fetches it as it would one of the continued run's own:
  // nothing is left that it has no record of.
  void aPictureFailedBeforeAStopIsRepairedFromTheContinuedRun() {
    using Answer = fenlio::app::Prompter::UnfinishedRun;
    startUp();
    const std::string picture = "/bao/uploaded/i2/1000001/T1kS2014b.png";
    sim_->setItemFault(picture, fenlio::sim::Fault::Error500);
    // The last item's picture never comes: the run is still under way when
    // the stop comes, however slowly this machine reaches it.
    const std::string hanging = "/bao/uploaded/i2/1000008/jeans.jpg";
    sim_->setItemFault(hanging, fenlio::sim::Fault::Hang);
    addRows({"1000001", "1000002", "1000003", "1000004", "1000005", "1000006", "1000007", "1000008"});
    const std::string package = temp_->file("stopped.csv");
    tab()->pathBox()->setText(QString::fromStdString(package));
    sim_->setLatencyMs(300);
    features()->run()->startRun();
    QVERIFY(window_->runUnderway());
    QTRY_VERIFY_WITH_TIMEOUT(tab()->logView()->toPlainText().contains(QStringLiteral(" 第：1/8 个宝贝 下载完成！")), 30000);
    QTest::mouseClick(tab()->stopButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(features()->run()->runner()->waitWorkers(std::chrono::milliseconds(0)), 30000);
    QVERIFY(!fenlio::files::exists(package));
    QVERIFY(fenlio::files::exists(package + ".journal"));

    sim_->setLatencyMs(0);
    sim_->setItemFault(picture, fenlio::sim::Fault::None);
    sim_->setItemFault(hanging, fenlio::sim::Fault::None);
    QSignalSpy finished(features()->run(), &RunController::runFinished);
    prompter_->unfinishedAnswers = {Answer::Continue};
    features()->run()->startRun();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    FinishedWindow* w = features()->run()->finishedWindow();
    QVERIFY(w != nullptr);
    QCOMPARE(w->picturesLabel()->text(), QStringLiteral("图片下载失败： 1"));
    w->repairButton()->click();
    auto* result = w->findChild<QLabel*>(QStringLiteral("repairResult"));
    QTRY_VERIFY_WITH_TIMEOUT(result->text().startsWith(QStringLiteral("重新下载图片：")), 30000);
    QCOMPARE(result->text(), QStringLiteral("重新下载图片：成功 1，仍失败 0"));
    QCOMPARE(w->picturesLabel()->text(), QStringLiteral("图片下载失败： 0"));
    QVERIFY(!w->repairButton()->isEnabled());
  }

  // The path chosen with "更改" is proposed again at the next start, while no
  // package is there; once one is, a fresh name in the same folder.
  void aChosenPackagePathIsKeptForTheNextStart() {
    startUp();
    QVERIFY(fenlio::files::makeDirectories(temp_->file("chosen")));
    const QString chosen = QString::fromStdString(temp_->file("chosen/mine.csv"));
    prompter_->fileAnswers = {chosen};
    QTest::mouseClick(tab()->changePathButton(), Qt::LeftButton);
    QCOMPARE(tab()->packagePath(), chosen);
    const auto restart = [this] {
      window_.reset();
      ctx_ = std::make_unique<AppContext>();
      window_ = std::make_unique<MainWindow>(*ctx_, *prompter_);
      startUp();
    };
    restart();
    QCOMPARE(tab()->packagePath(), chosen);
    writeFile(chosen.toStdString(), "a package");
    restart();
    QVERIFY2(tab()->packagePath().startsWith(QString::fromStdString(temp_->file("chosen/csv"))),
             qPrintable(tab()->packagePath()));
    // Its dialog opens where the package goes.
    prompter_->fileAnswers = {QString()};
    QTest::mouseClick(tab()->changePathButton(), Qt::LeftButton);
    QCOMPARE(prompter_->lastSuggested, tab()->packagePath());
  }

  // A file typed into the box that stands there already (an earlier
  // package, or anything else of the seller's) is replaced only after "替换";
  // "取消" leaves it, the list and the folder as they were. A path chosen
  // with "更改" was asked about by the save dialog: not twice.
  void anExistingFileIsReplacedOnlyWhenTheUserSaysSo() {
    startUp();
    const std::string path = temp_->file("mine.csv");
    const QString shown = fenlio::app::shownPath(path);
    writeFile(path, "the seller's own file");
    addRows({"1000001", "1000002"});
    tab()->pathBox()->setText(shown);

    QTest::mouseClick(tab()->generateButton(), Qt::LeftButton);
    QCOMPARE(prompter_->replaceAsked, QStringList{replaceQuestion(path)});
    QVERIFY2(prompter_->replaceAsked[0].startsWith(QStringLiteral("数据包文件 ") + shown + QStringLiteral(" 已存在，是否替换？")),
             qPrintable(prompter_->replaceAsked[0]));
    QVERIFY(!window_->runUnderway());
    QCOMPARE(readFile(path), std::string("the seller's own file"));
    QCOMPARE(ids(), (QStringList{"1000001", "1000002"}));
    for (const std::string& other : {path + ".lock", path + ".journal", temp_->file("mine")}) {
      QVERIFY2(!fenlio::files::exists(other), other.c_str());
    }

    QSignalSpy finished(features()->run(), &RunController::runFinished);
    prompter_->replaceAnswers = {true};
    QTest::mouseClick(tab()->generateButton(), Qt::LeftButton);
    QCOMPARE(prompter_->replaceAsked.size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    QCOMPARE(ctx_->items.rowCount(), 0);
    const std::string package = readFile(path);
    QVERIFY(package.find("1000002") != std::string::npos);

    // The box still holds the typed path: the next run asks about the
    // package just written.
    addRows({"1000003"});
    QTest::mouseClick(tab()->generateButton(), Qt::LeftButton);
    QCOMPARE(prompter_->replaceAsked.size(), 3);
    QVERIFY(!window_->runUnderway());
    QCOMPARE(readFile(path), package);

    prompter_->fileAnswers = {QString::fromStdString(path)};
    QTest::mouseClick(tab()->changePathButton(), Qt::LeftButton);
    QTest::mouseClick(tab()->generateButton(), Qt::LeftButton);
    QCOMPARE(prompter_->replaceAsked.size(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 60000);
    QVERIFY(readFile(path).find("1000003") != std::string::npos);
    QCOMPARE(ctx_->items.rowCount(), 0);
  }

  void refusedStartsAreMessages_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty path") << "" << 1 << QString::fromUtf8(fenlio::engine::kBadPackagePathMessage);
    QTest::newRow("1001 rows") << "/tmp/x.csv" << 1001 << QString::fromUtf8(fenlio::engine::kTooManyRowsMessage);
    // Said before any question about the file already there.
    QTest::newRow("1001 rows over a file") << "{temp}/earlier.csv" << 1001
                                           << QString::fromUtf8(fenlio::engine::kTooManyRowsMessage);
    QTest::newRow("empty list") << "/tmp/x.csv" << 0 << kEmptyListMessage;
    // Said by the start: only the message is checked (empty below).
    QTest::newRow("a folder at the package's name") << "{temp}/taken.csv" << 1 << "";
    QTest::newRow("missing folder") << "{temp}/gone/x.csv" << 1 << "";
    QTest::newRow("no name before the dot") << "{temp}/.csv" << 1 << "";
  }
  // A refused path gets its message and no lock is taken for it: a file
  // named like the lock (in the working folder for an empty box, beside a
  // package that cannot be written) is the seller's and stays as it was.
  void refusedStartsAreMessages() {
    QFETCH(QString, path);
    QFETCH(int, rows);
    QFETCH(QString, message);
    startUp();
    fenlio::files::makeDirectories(temp_->file("taken.csv"));
    writeFile(temp_->file("earlier.csv"), "an earlier package");
    path.replace(QStringLiteral("{temp}"), QString::fromStdString(temp_->path()));
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(QString::fromStdString(temp_->path())));
    // Only for the paths the start refuses.
    const bool planted = path.isEmpty() || message.isEmpty();
    const std::string lockName = path.isEmpty() ? temp_->file(".lock") : (path + ".lock").toStdString();
    if (planted && fenlio::files::isDirectory(fenlio::paths::parentOf(lockName))) writeFile(lockName, "mine");
    for (int i = 0; i < rows; ++i) ctx_->items.appendRow("n", "", "", std::to_string(i));
    tab()->pathBox()->setText(path);
    features()->run()->startRun();
    QCOMPARE(prompter_->messages.size(), std::size_t(1));
    QCOMPARE(prompter_->messages[0].title, QStringLiteral("提示"));
    if (message.isEmpty()) {
      // The folder as the window shows it (native separators) or as the
      // core's refusal names it.
      const QString folder = path.section(QLatin1Char('/'), 0, -2);
      const QString& said = prompter_->messages[0].text;
      QVERIFY2(said.contains(fenlio::app::shownPath(folder)) || said.contains(folder), qPrintable(said));
    } else {
      QCOMPARE(prompter_->messages[0].text, message);
    }
    QVERIFY(prompter_->replaceAsked.empty());
    QCOMPARE(readFile(temp_->file("earlier.csv")), std::string("an earlier package"));
    QVERIFY(QDir::setCurrent(before));
    if (planted && fenlio::files::isDirectory(fenlio::paths::parentOf(lockName))) {
      QCOMPARE(readFile(lockName), std::string("mine"));
    }
    QVERIFY(!window_->runUnderway());
    QVERIFY(tab()->generateButton()->isEnabled());
  }

  void pauseStopAndEditsDuringARun() {
    startUp();
    sim_->setLatencyMs(400);
    addRows({"1000001", "1000002", "1000003", "1000004", "1000005", "1000006"});
    QSignalSpy finished(features()->run(), &RunController::runFinished);
    features()->run()->startRun();
    QVERIFY(window_->runUnderway());
    // The progress beside the log says what it counts.
    QCOMPARE(tab()->runProgress()->text(), QStringLiteral("0/6"));
    QTRY_VERIFY_WITH_TIMEOUT(
        QRegularExpression(QStringLiteral("^[1-6]/6$")).match(tab()->runProgress()->text()).hasMatch(), 20000);

    QTest::mouseClick(tab()->pauseButton(), Qt::LeftButton);
    QCOMPARE(tab()->pauseButton()->text(), QStringLiteral("继续"));
    QTest::mouseClick(tab()->pauseButton(), Qt::LeftButton);
    QCOMPARE(tab()->pauseButton()->text(), QStringLiteral("暂停"));

    // The list is the run's: edits are refused with a message.
    const int rows = ctx_->items.rowCount();
    QTest::mouseClick(tab()->clearButton(), Qt::LeftButton);
    prompter_->fileAnswers = {QString::fromStdString(temp_->file("x.txt"))};
    features()->lists()->importList();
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
    // Pause, continue and stop each left their line, in that order.
    QTRY_VERIFY(tab()->logView()->toPlainText().contains(QStringLiteral("已停止生成数据包")));
    const QString log = tab()->logView()->toPlainText();
    const qsizetype paused = log.indexOf(QString::fromUtf8(kPausedLine).trimmed());
    const qsizetype continued = log.indexOf(QString::fromUtf8(kContinuedLine).trimmed());
    const qsizetype stopped = log.indexOf(QString::fromUtf8(kStoppedLine).trimmed());
    QVERIFY(paused >= 0 && paused < continued && continued < stopped);
    // A stopped run never finishes: no window, no package, the rows stay.
    QTest::qWait(1500);
    QCOMPARE(finished.count(), 0);
    QVERIFY(features()->run()->finishedWindow() == nullptr);
    QCOMPARE(ctx_->items.rowCount(), rows);
    QVERIFY(!fenlio::files::exists(tab()->packagePath().toStdString()));
  }

  // "生成数据包" on a package whose run was stopped asks what to do with it:
  // cancel starts nothing, "继续" fetches only what the stopped run lacked,
  // and a journal made under other settings can only start over.
  void anUnfinishedRunIsContinuedOnlyWhenTheUserSaysSo() {
    using Answer = fenlio::app::Prompter::UnfinishedRun;
    startUp();
    const QStringList rows = {"1000001", "1000002", "1000003", "1000004", "1000005", "1000006", "1000007"};
    addRows(rows);
    tab()->pathBox()->setText(QString::fromStdString(temp_->file("resume.csv")));
    sim_->setLatencyMs(300);
    features()->run()->startRun();
    QVERIFY(window_->runUnderway());
    QTRY_VERIFY_WITH_TIMEOUT(features()->run()->runner()->itemsDone() >= 2, 30000);
    QTest::mouseClick(tab()->stopButton(), Qt::LeftButton);
    // The stop line says the run can be carried on.
    QTRY_VERIFY(tab()->logView()->toPlainText().contains(QStringLiteral("记在断点记录中，再次点击“生成数据包”可以从中断处接着生成。")));
    // A worker may be handing its last mark to this thread: keep serving it.
    QTRY_VERIFY_WITH_TIMEOUT(features()->run()->runner()->waitWorkers(std::chrono::milliseconds(0)), 30000);
    QVERIFY(prompter_->unfinishedAsked.empty());

    // Closing the question starts nothing.
    features()->run()->startRun();
    QCOMPARE(prompter_->unfinishedAsked.size(), std::size_t(1));
    QVERIFY(prompter_->unfinishedAsked[0].canContinue);
    QVERIFY(!window_->runUnderway());

    // Another stock setting: the journal cannot be continued, only started over.
    // The run uses saved settings: declining to save starts nothing, saving goes on.
    window_->configPage()->unifiedStock()->setChecked(true);
    window_->configPage()->stock()->setText(QStringLiteral("7"));
    features()->run()->startRun();
    QCOMPARE(prompter_->confirmAsked.size(), std::size_t(1));
    QCOMPARE(prompter_->confirmAsked[0].text, fenlio::app::kSaveBeforeRunQuestion);
    QCOMPARE(prompter_->unfinishedAsked.size(), std::size_t(1));
    prompter_->confirmAnswers = {true};
    features()->run()->startRun();
    QCOMPARE(prompter_->confirmAsked.size(), std::size_t(2));
    QVERIFY(!window_->configPage()->unsaved());
    QCOMPARE(prompter_->unfinishedAsked.size(), std::size_t(2));
    QVERIFY(!prompter_->unfinishedAsked[1].canContinue);
    QVERIFY2(prompter_->unfinishedAsked[1].text.contains(QStringLiteral("库存")),
             qPrintable(prompter_->unfinishedAsked[1].text));
    QVERIFY(!window_->runUnderway());
    window_->configPage()->unifiedStock()->setChecked(false);
    prompter_->confirmAnswers = {true};

    // The rows the journal proves, and the answers Stop kept for items not
    // done yet: neither is asked for again.
    const fenlio::engine::JournalContents journal = fenlio::engine::readJournalFile(temp_->file("resume.csv.journal"));
    const int taken = static_cast<int>(journal.rows.size());
    QVERIFY2(taken >= 2, qPrintable(QString::number(taken)));
    sim_->setLatencyMs(0);
    const std::size_t callsBefore = sim_->requestLog().size();
    QSignalSpy finished(features()->run(), &RunController::runFinished);
    prompter_->unfinishedAnswers = {Answer::Continue};
    features()->run()->startRun();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    const auto fetched = fenlio::testing::gatewayItemIds(sim_->requestLog(), callsBefore);
    FinishedWindow* w = features()->run()->finishedWindow();
    QVERIFY(w != nullptr);
    QCOMPARE(w->copiedLabel()->text(), QStringLiteral("成功下载： 7"));
    std::multiset<std::string> expected;
    for (const QString& row : rows) {
      const std::string id = row.toStdString();
      const auto in = [&id](const auto& list) {
        return std::any_of(list.begin(), list.end(), [&id](const auto& r) { return r.id == id; });
      };
      if (!in(journal.rows) && !in(journal.answers)) expected.insert(id);
    }
    QCOMPARE(fetched, expected);
    QVERIFY(w->journalLabel()->isVisible());
    QCOMPARE(w->journalLabel()->text(), QStringLiteral("其中取自上次没有完成的运行： %1").arg(taken));
    QCOMPARE(ctx_->items.rowCount(), 0);
    QVERIFY(!fenlio::files::exists(temp_->file("resume.csv.journal")));
  }

  // One run per package, whichever program starts it: the command line's
  // run under way refuses the window's start, and the window's run refuses
  // the command line's.
  void aPackageAnotherRunHoldsIsRefusedAtOnce() {
    startUp();
    sim_->setLatencyMs(500);
    const std::string path = temp_->file("shared.csv");
    const std::string list = temp_->file("items.txt");
    writeFile(list, "a||1000001||1.00||http://item/1000001\r\n");
    const std::vector<std::string> command = {fenlio::testing::builtProgram("fenlio-cli"), "--deploy", temp_->file("deploy.ini"),
                                              "generate", "--list", list, "--out", path};
    const std::string out = temp_->file("cli.out");
    const std::string err = temp_->file("cli.err");
    const pid_t cli = fenlio::testing::startProgram(command, out, err);
    QTRY_VERIFY_WITH_TIMEOUT(fenlio::files::exists(fenlio::engine::packageLockPathFor(path)), 10000);

    addRows({"1000002"});
    tab()->pathBox()->setText(QString::fromStdString(path));
    features()->run()->startRun();
    QVERIFY(!window_->runUnderway());
    QVERIFY(prompter_->unfinishedAsked.empty());
    QCOMPARE(prompter_->messages.size(), std::size_t(1));
    const QString said = prompter_->messages[0].text;
    QVERIFY2(said.contains(QString::fromStdString(path)) && said.contains(QString::number(cli)), qPrintable(said));
    QCOMPARE(ctx_->items.rowCount(), 1);
    const fenlio::testing::ProgramRun first = fenlio::testing::finishProgram(cli, out, err);
    QCOMPARE(first.status, 0);

    // Now the window's run holds the package (the command line's went first).
    QSignalSpy finished(features()->run(), &RunController::runFinished);
    prompter_->unfinishedAnswers = {};
    // The command line's package stands there: replaced once the user says so.
    prompter_->replaceAnswers = {true};
    features()->run()->startRun();
    QCOMPARE(prompter_->replaceAsked.size(), 1);
    QVERIFY(window_->runUnderway());
    writeFile(list, "b||1000003||1.00||http://item/1000003\r\n");
    const fenlio::testing::ProgramRun second = fenlio::testing::finishProgram(
        fenlio::testing::startProgram({command[0], command[1], command[2], command[3], command[4], command[5],
                                       command[6], command[7], "--overwrite"},
                                      out, err),
        out, err);
    QCOMPARE(second.status, 2);
    QVERIFY2(second.err.find("进程 " + std::to_string(fenlio::platform::processId())) != std::string::npos, second.err.c_str());
    QCOMPARE(readFile(list), std::string("b||1000003||1.00||http://item/1000003\r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    QCOMPARE(ctx_->items.rowCount(), 0);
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
