// The record in the window: the "状态" column and "新 N" after a collect,
// "只收集新宝贝" and its remembered state, a run's items recorded, and a
// record that cannot be used.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <filesystem>

#include "app/address_box.h"
#include "app/app_context.h"
#include "app/collection_tab.h"
#include "app/features.h"
#include "app/item_list_model.h"
#include "app/log_view.h"
#include "app/main_window.h"
#include "app/rules_tab.h"
#include "app/run_controller.h"
#include "app/settings_page.h"
#include "app/splash.h"
#include "app/startup.h"
#include "app/toolbar_modes.h"
#include "app/tray_exit.h"
#include "app/watch_dialog.h"
#include "base/text.h"
#include "gui_support.h"
#include "app/shown_path.h"
#include "platform/process.h"
#include "run/batch_run.h"
#include "simulated_services.h"

using namespace fenlio::app;
using fenlio::testing::readFile;
using fenlio::testing::writeFile;

// Runs the real main window against simulated shop services and checks what the record of copied
// items does to the list, the log and the watch dialog. Before each test function and data row,
// init() starts new services with their own temporary files; openWindow() then builds context,
// prompter and window on top of them and goes through the normal startup. Tests seed the record or
// the list, drive the widgets, and wait for signals or states, since crawls and runs go on in the
// event loop. Questions and message boxes go to the scripted prompter, which keeps them for
// checking. Calling closeWindow() and openWindow() again stands for a restart, because the files
// stay until cleanup().
class RecordTest : public QObject {
  Q_OBJECT

 private:
  // Declared in order of dependence: the window holds references to the context and the prompter,
  // and the context works on files in the services' temporary folder. Members are destroyed in
  // reverse order, so the window goes first.
  std::unique_ptr<fenlio::testing::SimulatedServices> services_;
  std::unique_ptr<AppContext> ctx_;
  std::unique_ptr<fenlio::testing::ScriptedPrompter> prompter_;
  std::unique_ptr<MainWindow> window_;

  CollectionTab* tab() const { return window_->collection(); }
  std::string temp(const std::string& name) const { return services_->temp().file(name); }
  std::string optionsFile() const { return temp("options/options.ini"); }

  // A second call in one test must follow closeWindow(): the first assignment destroys the old
  // context, which an open window would still refer to. The QCOMPARE below leaves only this helper
  // when it fails, not the calling test.
  void openWindow() {
    ctx_ = std::make_unique<AppContext>();
    prompter_ = std::make_unique<fenlio::testing::ScriptedPrompter>();
    window_ = std::make_unique<MainWindow>(*ctx_, *prompter_);
    StartupOptions o;
    o.deployFile = temp("deploy.ini");
    o.optionsFile = optionsFile();
    o.bindProcessor = false;
    // The list starts empty even after a restart, so row counts start from zero and a test that
    // needs a row back appends it itself.
    o.restoreList = false;
    SplashWindow splash;
    QCOMPARE(int(runStartup(*window_, splash, o).status), int(StartupStatus::Ready));
    window_->features()->run()->setRunnerSetup([](fenlio::engine::BatchRunner& r) { r.setFetchTimeout(10); });
  }
  // The window is built on *ctx_, so it has to go first. The prompter may stay: the next
  // openWindow() replaces it when no window uses it any more.
  void closeWindow() {
    window_.reset();
    ctx_.reset();
  }
  // "添加到列表" on the growing shop, until the crawl is over.
  void collectShop() {
    window_->switchPage(4);
    tab()->addressBox()->setText(QString::fromStdString(services_->sim().url("shopgrow", "/")));
    // The spy is connected before the call, so a signal sent while addToList() is still running is
    // counted too.
    QSignalSpy done(window_->features(), &Features::recognitionFinished);
    window_->features()->addToList();
    // Two waits in this order: first recognition of the address, then the crawl. Looking at
    // crawling() alone could pass before the crawl has begun.
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!window_->features()->crawling(), 30000);
    // The crawl's end is taken up (counts, states) before the modes open again.
    QTRY_VERIFY(window_->header()->button(3)->isEnabled());
  }
  // Finds the row by its ID in the item list (column 3) and reads the status from the model at the
  // same row number, so both must keep the same order. With a duplicate ID the first row counts.
  QString statusOf(const std::string& id) const {
    ItemListModel* m = tab()->model();
    for (int r = 0; r < m->rowCount(); ++r) {
      if (ctx_->items.cellText(r, 3) == id) return m->data(m->index(r, kStatusColumn)).toString();
    }
    // A text of its own, so that a missing row is not mistaken for a row whose status is empty.
    return QStringLiteral("(no row)");
  }
  // Needs a window opened with a usable record, as it writes straight through ctx_->record. Each
  // price is stored in both price fields.
  void recordCopied(const std::vector<std::pair<std::string, std::string>>& idsAndPrices) {
    std::vector<fenlio::store::CopiedItem> items;
    // 1700000000 seconds is 14 November 2023 in UTC. The test that reads it back compares only
    // "2023-11-", which holds in any time zone.
    for (const auto& [id, price] : idsAndPrices) items.push_back({id, "t", price, price, "a", "", "/p.csv", 1700000000});
    fenlio::store::Error error;
    QVERIFY2(ctx_->record->recordPackage("/p.csv", items, &error), error.message.c_str());
  }

 private slots:
  void initTestCase() { fenlio::platform::ignoreBrokenPipe(); }
  void init() {
    services_ = std::make_unique<fenlio::testing::SimulatedServices>();
    QVERIFY(services_->start());
  }
  // Qt Test calls this after a failed test as well. The window goes before the services, whose
  // server and files it may still be using.
  void cleanup() {
    closeWindow();
    services_.reset();
  }

  void statusColumnFollowsTheFourColumnsAndFillsAfterACollect() {
    openWindow();
    ItemListModel* m = tab()->model();
    QCOMPARE(m->columnCount(), 5);
    QCOMPARE(m->headerData(3, Qt::Horizontal).toString(), QStringLiteral("ID"));
    QCOMPARE(m->headerData(4, Qt::Horizontal).toString(), QStringLiteral("状态"));
    // An empty list shows no text at all, which differs from "新 0" for a list that has rows but no
    // new ones.
    QCOMPARE(tab()->newCountLabel()->text(), QString());
    // 1000001 copied at the price listed now, 1000002 at another price.
    recordCopied({{"1000001", "35.00"}, {"1000002", "100.00"}});
    // The shop lists ten items: one copied at the same price, one at a changed price, so 10 - 1 -
    // 1 = 8 are new. All ten are added, as "只收集新宝贝" is off.
    collectShop();
    QCOMPARE(ctx_->items.rowCount(), 10);
    QVERIFY(statusOf("1000001").startsWith(QStringLiteral("已复制 2023-11-")));
    QCOMPARE(statusOf("1000002"), QStringLiteral("价格变动"));
    QCOMPARE(statusOf("1000003"), QStringLiteral("新"));
    QCOMPARE(tab()->newCountLabel()->text(), QStringLiteral("新 8"));
    QTRY_VERIFY(tab()->logView()->toPlainText().contains(
        QStringLiteral("这次采集找到 10 个宝贝（新宝贝：8  已复制过：1  价格变动：1），加入列表 10 个，列表中现有 10 个宝贝")));
  }

  // Rows that come in without a collect (an import, the list the last
  // session left) get their states too, and "新 N" counts what the list
  // holds now: after removing rows, after "清空".
  void statesAndTheNewCountFollowTheList() {
    openWindow();
    recordCopied({{"1000001", "35.00"}});
    ctx_->items.appendRow("旧的", "35.00", "a", "1000001");
    ctx_->items.appendRow("新的", "1.00", "b", "1000003");
    ctx_->items.appendRow("也是新的", "2.00", "c", "1000004");
    // States are not awaited row by row: once this one is filled in, the checks below read the
    // others at once. One of the three rows was copied, which leaves "新 2".
    QTRY_COMPARE(statusOf("1000003"), QStringLiteral("新"));
    QVERIFY(statusOf("1000001").startsWith(QStringLiteral("已复制")));
    QCOMPARE(tab()->newCountLabel()->text(), QStringLiteral("新 2"));
    // Index 2 is the third row, 1000004, a new one, so the count drops from 2 to 1.
    ctx_->items.removeAt(2);
    QTRY_COMPARE(tab()->newCountLabel()->text(), QStringLiteral("新 1"));
    QTest::mouseClick(tab()->clearButton(), Qt::LeftButton);
    QTRY_COMPARE(tab()->newCountLabel()->text(), QString());

    collectShop();
    // Ten items found, of which only 1000001 is in the record: 9 are new.
    QCOMPARE(tab()->newCountLabel()->text(), QStringLiteral("新 9"));
    QTest::mouseClick(tab()->clearButton(), Qt::LeftButton);
    QTRY_COMPARE(tab()->newCountLabel()->text(), QString());
  }

  // Blanks are no address; a refused address has its own line and no counts.
  void nothingCollectedSaysNoCounts_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("logged");
    QTest::newRow("blanks") << "   " << false;
    QTest::newRow("not a shop") << "http://127.0.0.1:9/nothing" << true;
  }
  void nothingCollectedSaysNoCounts() {
    QFETCH(QString, address);
    QFETCH(bool, logged);
    openWindow();
    window_->switchPage(4);
    const std::string before = ctx_->log.text();
    tab()->addressBox()->setText(address);
    QSignalSpy done(window_->features(), &Features::recognitionFinished);
    window_->features()->addToList();
    // For blanks no signal is awaited. The short wait after this gives an unexpected log line time
    // to turn up before the texts are compared.
    if (logged) QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 20000);
    QTest::qWait(100);
    const std::string after = ctx_->log.text();
    QCOMPARE(after != before, logged);
    // This is how the counts begin in the line a successful collect logs.
    QVERIFY(after.find("新宝贝：") == std::string::npos);
    QCOMPARE(tab()->newCountLabel()->text(), QString());
  }

  void newOnlyAddsOnlyWhatWasNeverCopiedAndIsRemembered() {
    openWindow();
    QVERIFY(!tab()->newOnlyBox()->isChecked());
    recordCopied({{"1000001", "35.00"}, {"1000002", "100.00"}});
    // Not in the record, so its state is new, yet already in the list: the collect must neither
    // add it twice nor leave it out of "新 N".
    ctx_->items.appendRow("已在列表", "1", "a", "1000003");
    tab()->newOnlyBox()->setChecked(true);
    collectShop();
    // Seven new rows behind the one that was there. The log's line says
    // what this collect found and added, "新 8" what the list holds.
    QCOMPARE(ctx_->items.rowCount(), 8);
    QCOMPARE(tab()->newCountLabel()->text(), QStringLiteral("新 8"));
    QTRY_VERIFY(tab()->logView()->toPlainText().contains(
        QStringLiteral("这次采集找到 10 个宝贝（新宝贝：8  已复制过：1  价格变动：1），加入列表 7 个"
                       "（勾选了“只收集新宝贝”：复制过的和列表中已有的没有加入），列表中现有 8 个宝贝")));
    // Starts at 1 to pass over the row that was there before. The IDs are compared as strings,
    // which gives numeric order because they all have seven digits.
    for (int r = 1; r < 8; ++r) QVERIFY(ctx_->items.cellText(r, 3) > std::string("1000003"));
    // The options file is in GBK, so it is converted before the search. It is read while the
    // window is still open: the choice must be saved by now, not only on closing.
    QVERIFY(fenlio::text::gbkToUtf8(readFile(optionsFile())).find("NEW_ONLY=真") != std::string::npos);

    closeWindow();
    openWindow();
    QVERIFY(tab()->newOnlyBox()->isChecked());
  }

  void aRunRecordsTheItemsOfItsPackage() {
    openWindow();
    // 1000904 answers with an empty body: not copied, not recorded.
    for (const char* id : {"1000001", "1000904", "1000002"}) ctx_->items.appendRow("宝贝", "9.90", "a", id);
    QSignalSpy finished(window_->features()->run(), &RunController::runFinished);
    QTest::mouseClick(tab()->generateButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    fenlio::store::Error error;
    const auto history = ctx_->record->history(&error);
    QVERIFY(history);
    QCOMPARE(history->size(), std::size_t(2));
    // The price kept is the one in the list row, 9.90.
    QCOMPARE((*history)[0].listedPrice, std::string("9.90"));
    QVERIFY(!(*history)[0].title.empty());
  }

  // An item kept out for a banned word says so in its row, over what the
  // record says, until the rules change.
  void aBannedItemSaysSoUntilTheRulesChange() {
    openWindow();
    for (const char* id : {"1000001", "1000002"}) ctx_->items.appendRow("宝贝", "9.90", "a", id);
    QTRY_COMPARE(statusOf("1000002"), QStringLiteral("新"));
    RulesTab* rules = window_->configPage()->rulesTab();
    // Both rows hold the same title, price and category text, and none contains this word, so what
    // tells 1000002 apart has to come from what the run fetches.
    rules->bannedList()->setPlainText(QStringLiteral("皮带"));
    prompter_->confirmAnswers = {true};  // the run uses saved settings
    QSignalSpy finished(window_->features()->run(), &RunController::runFinished);
    QTest::mouseClick(tab()->generateButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    // The packed item has left the list; the banned one stays, so that its row can show the
    // reason.
    QCOMPARE(ctx_->items.rowCount(), 1);
    QCOMPARE(statusOf("1000002"), QStringLiteral("含屏蔽词"));
    // The banned row no longer counts as new, but the list is not empty, hence a zero and not an
    // empty label.
    QCOMPARE(tab()->newCountLabel()->text(), QStringLiteral("新 0"));
    // The added line break changes the text but not the words, so the mark has to stay. The wait
    // lets a wrong reset show itself before the check.
    rules->bannedList()->setPlainText(QStringLiteral("皮带\n"));  // the same rules
    QTest::qWait(50);
    QCOMPARE(statusOf("1000002"), QStringLiteral("含屏蔽词"));
    rules->bannedList()->setPlainText(QStringLiteral("腰包"));
    QTRY_COMPARE(statusOf("1000002"), QStringLiteral("新"));
    QCOMPARE(tab()->newCountLabel()->text(), QStringLiteral("新 1"));
  }

  // The mark lasts while the rules stay: through a collect that finds the
  // item again (as new) and through a restart that brings the row back.
  void aBannedMarkLastsThroughACollectAndARestart() {
    openWindow();
    ctx_->items.appendRow("宝贝", "9.90", "a", "1000002");
    window_->configPage()->rulesTab()->bannedList()->setPlainText(QStringLiteral("皮带"));
    prompter_->confirmAnswers = {true};  // the run uses saved settings
    QSignalSpy finished(window_->features()->run(), &RunController::runFinished);
    QTest::mouseClick(tab()->generateButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    QCOMPARE(statusOf("1000002"), QStringLiteral("含屏蔽词"));
    collectShop();
    // Shows that the states were filled in after the collect, so the next line does not just read
    // a value from before it.
    QCOMPARE(statusOf("1000003"), QStringLiteral("新"));
    QCOMPARE(statusOf("1000002"), QStringLiteral("含屏蔽词"));
    closeWindow();
    openWindow();
    // The row is new to this context, so its mark can only come from what was saved before the
    // restart.
    ctx_->items.appendRow("宝贝", "9.90", "a", "1000002");
    QTRY_COMPARE(statusOf("1000002"), QStringLiteral("含屏蔽词"));
    window_->configPage()->rulesTab()->bannedList()->setPlainText(QStringLiteral("腰包"));
    QTRY_COMPARE(statusOf("1000002"), QStringLiteral("新"));
  }

  // "关注的店铺": says what it is for while empty, says an address already
  // there, asks before it forgets one.
  void theWatchListAsksAndSays() {
    openWindow();
    WatchDialog dialog(*ctx_, *prompter_, {}, QString::fromStdString(temp("watch")));
    // isHidden() and not isVisible(): the dialog is never shown here, and a child of an unshown
    // window is never visible, whatever its own setting.
    QVERIFY(!dialog.emptyHint()->isHidden());
    QVERIFY(dialog.emptyHint()->text().contains(QStringLiteral("添加当前地址")));
    const QString shop = QString::fromStdString(services_->sim().url("shopgrow", "/"));
    dialog.addAddress(shop, QStringLiteral("店铺"));
    QCOMPARE(dialog.shops()->count(), 1);
    QVERIFY(dialog.emptyHint()->isHidden());
    // Trailing blanks do not make another address, so this counts as a duplicate: one message and
    // still one shop.
    dialog.addAddress(shop + QStringLiteral("  "), QStringLiteral("店铺"));
    QCOMPARE(dialog.shops()->count(), 1);
    QCOMPARE(prompter_->messages.size(), std::size_t(1));
    QVERIFY(prompter_->messages[0].text.contains(QStringLiteral("已经在关注的店铺中")));
    dialog.shops()->setCurrentRow(0);
    // With no answer scripted the question comes back as cancelled, so the shop stays.
    dialog.removeChosen();  // "取消"
    QCOMPARE(prompter_->confirmAsked.size(), std::size_t(1));
    QCOMPARE(dialog.shops()->count(), 1);
    prompter_->confirmAnswers = {true};
    dialog.shops()->setCurrentRow(0);
    dialog.removeChosen();
    QCOMPARE(dialog.shops()->count(), 0);
    QVERIFY(!dialog.emptyHint()->isHidden());
  }

  // Shops added or run from the command line are in the list when the
  // dialog is shown again.
  void theWatchListShowsWhatTheCommandLineChanged() {
    openWindow();
    window_->features()->openWatchDialog();
    WatchDialog* dialog = window_->features()->watchDialog();
    QVERIFY(dialog != nullptr);
    QCOMPARE(dialog->shops()->count(), 0);
    dialog->hide();
    {
      // A second connection to the same record file plays the command line. The block closes it
      // before the dialog is shown again.
      fenlio::store::Error error;
      auto other = fenlio::store::Store::open(ctx_->record->path(), &error);
      QVERIFY2(other, error.message.c_str());
      // An error and a plain false both fail here.
      QVERIFY(other->addWatch(services_->sim().url("shopgrow", "/"), "店铺", 1, &error).value_or(false));
    }
    // The same dialog object is shown again, and the pointer taken earlier stays in use; showing
    // it must reload the list.
    window_->features()->openWatchDialog();
    QCOMPARE(dialog->shops()->count(), 1);
    QVERIFY(dialog->emptyHint()->isHidden());
  }

  // A folder that cannot take the packages is said before anything is read;
  // a run names the packages it wrote and offers their folder; "停止" ends it.
  void theWatchRunSaysWhereItsPackagesWent_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("unwritable folder") << "blocked";
    QTest::newRow("to the end") << "end";
    QTest::newRow("stopped") << "stop";
  }
  void theWatchRunSaysWhereItsPackagesWent() {
    QFETCH(QString, how);
    openWindow();
    std::string folder = temp("watch out");
    if (how == "blocked") {
      writeFile(temp("a file"), "x");
      // The parent of this path is an ordinary file, so the folder cannot be created whatever
      // rights the user has.
      folder = temp("a file") + "/watch";
    }
    WatchDialog dialog(*ctx_, *prompter_, {}, QString::fromStdString(folder));
    std::vector<QUrl> opened;
    // Takes the place of opening a file manager and keeps the addresses for the checks at the end.
    dialog.setOpener([&](const QUrl& url) {
      opened.push_back(url);
      return true;
    });
    dialog.addAddress(QString::fromStdString(services_->sim().url("shopgrow", "/")), QStringLiteral("店铺"));
    QSignalSpy finished(&dialog, &WatchDialog::runFinished);
    prompter_->confirmAnswers = {true};
    // Slow answers keep the run going until the click on stop arrives.
    if (how == "stop") services_->sim().setLatencyMs(300);
    dialog.startRun();
    if (how == "blocked") {
      // The refusal comes before startRun() returns, so there is no signal to wait for.
      QVERIFY(!dialog.running());
      QCOMPARE(prompter_->messages.size(), std::size_t(1));
      QVERIFY(prompter_->messages[0].text.contains(QStringLiteral("无法写入")));
      QVERIFY(prompter_->messages[0].text.contains(fenlio::app::shownPath(folder)));
      return;
    }
    QVERIFY(dialog.running());
    QVERIFY(dialog.stopButton()->isEnabled());
    QVERIFY(!dialog.runButton()->isEnabled());
    if (how == "stop") QTest::mouseClick(dialog.stopButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    QVERIFY(!dialog.stopButton()->isEnabled());
    if (how == "stop") {
      QVERIFY(prompter_->confirmAsked.empty());  // nothing written, no folder to offer
      QVERIFY(opened.empty());
      // The stop is said as a stop, not as a failed shop, and it is the last
      // the shops' crawls say.
      const QString said = dialog.statusLabel()->text();
      QVERIFY2(said.startsWith(QStringLiteral("关注的店铺运行已停止：")) && !said.contains(QStringLiteral("失败")),
               qPrintable(said));
      const std::string log = ctx_->log.text();
      const std::size_t stop = log.find("已停止，正在运行的店铺不写数据包");
      QVERIFY(stop != std::string::npos);
      // The search starts at the stop line: lines about threads may stand before it, but none
      // after it.
      QCOMPARE(log.find("线程：", stop), std::string::npos);
      return;
    }
    QCOMPARE(prompter_->confirmAsked.size(), std::size_t(1));
    const QString summary = prompter_->confirmAsked[0].text;
    // The slash after the folder makes sure that files inside it are named, not just the folder.
    QVERIFY2(summary.contains(fenlio::app::shownPath(folder + "/")) && summary.contains(".csv"), qPrintable(summary));
    QVERIFY(summary.contains(QStringLiteral("打开数据包所在的文件夹吗？")));
    QCOMPARE(opened.size(), std::size_t(1));
    QCOMPARE(opened[0], QUrl::fromLocalFile(QString::fromStdString(folder)));
  }

  // The window's watch run uses the saved settings, and leaving during it
  // is warned of as during a generation run.
  void theWindowsWatchRunAsksFirst() {
    openWindow();
    window_->features()->openWatchDialog();
    WatchDialog* dialog = window_->features()->watchDialog();
    QVERIFY(dialog != nullptr);
    dialog->outDirBox()->setText(QString::fromStdString(temp("watched")));
    dialog->addAddress(QString::fromStdString(services_->sim().url("shopgrow", "/")), QStringLiteral("店铺"));
    // Leaves the settings unsaved, which is what brings up the question before the run.
    window_->configPage()->search(0)->setText(QStringLiteral("包邮"));
    dialog->startRun();  // "取消"
    QCOMPARE(prompter_->confirmAsked.size(), std::size_t(1));
    QCOMPARE(prompter_->confirmAsked[0].text, kSaveBeforeRunQuestion);
    QVERIFY(!dialog->running());
    // Slows the shop down so that the run is still going when leaving is tried below.
    services_->sim().setLatencyMs(200);
    prompter_->confirmAnswers = {true};
    QSignalSpy finished(dialog, &WatchDialog::runFinished);
    dialog->startRun();
    QVERIFY(dialog->running());
    // Saying yes has saved the settings before the run began.
    QVERIFY(!window_->configPage()->unsaved());
    window_->trayExit()->confirmExit();  // "取 消"
    QCOMPARE(prompter_->exitAsked, std::vector<bool>{true});
    // Lets the run end by itself before cleanup() takes the window and the services away.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
  }

  void aRecordThatCannotBeUsedIsSaidOnceAndCollectingGoesOn() {
    // Has to be written before openWindow(), because startup is what opens the record.
    writeFile(temp("fenlio.db"), "not a record");
    openWindow();
    QVERIFY(!ctx_->record);
    const QString log = tab()->logView()->toPlainText();
    QCOMPARE(log.count(QStringLiteral("复制记录不可用")), 1);
    QVERIFY(log.contains(QString::fromStdString(temp("fenlio.db"))));
    collectShop();
    QCOMPARE(ctx_->items.rowCount(), 10);
    // The rows are there, but without a record they have no state: empty, not "(no row)".
    QCOMPARE(statusOf("1000001"), QString());
    // The unusable file must be left byte for byte as it was, neither replaced nor repaired.
    QCOMPARE(readFile(temp("fenlio.db")), std::string("not a record"));
    tab()->watchButton()->click();
    QCOMPARE(prompter_->messages.size(), std::size_t(1));
  }

  void aWatchRunWhileAnotherHoldsTheRecordIsRefusedInAMessageBox() {
    openWindow();
    QVERIFY(ctx_->record);
    fenlio::store::Error error;
    QVERIFY(ctx_->record->addWatch(services_->sim().url("shopgrow", "/"), "店铺", 1, &error));
    // Another watch run, as a second program would hold it.
    const auto other = fenlio::engine::PackageLock::acquire(ctx_->record->path() + ".watch");
    QVERIFY(other);
    WatchDialog dialog(*ctx_, *prompter_, [] { return std::make_pair(QString(), QString()); },
                       QString::fromStdString(temp("watch")));
    QSignalSpy finished(&dialog, &WatchDialog::runFinished);
    const int requests = services_->sim().requestCount();
    dialog.runButton()->click();
    // Unlike the unwritable folder, this refusal still ends with runFinished, and the message may
    // follow it.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
    QTRY_COMPARE(prompter_->messages.size(), std::size_t(1));
    const QString text = prompter_->messages.front().text;
    QVERIFY2(text.contains(QStringLiteral("正在运行关注的店铺")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("进程 %1").arg(fenlio::platform::processId())), qPrintable(text));
    QVERIFY(!std::filesystem::exists(temp("watch/shopgrow")));
    // The same count as before the click: the run was refused before any shop was asked for a
    // page.
    QCOMPARE(services_->sim().requestCount(), requests);
  }
};

// The class has Q_OBJECT inside a .cpp file, so the generated moc code is included below, after
// the full class definition.
QTEST_MAIN(RecordTest)
#include "tst_record.moc"
