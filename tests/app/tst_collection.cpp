// The collection tab: the item list view and its commands, operations from
// worker threads, the operation log, and the package path chooser.
#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <thread>

#include "app/collection_tab.h"
#include "app/input_mode.h"
#include "app/item_list_model.h"
#include "app/item_list_view.h"
#include "app/log_view.h"
#include "app/path_box.h"
#include "base/runlog.h"
#include "gui_support.h"
#include "itemlist/itemlist.h"
#include "platform/files.h"

using namespace fenlio::app;

class CollectionTest : public QObject {
  Q_OBJECT

 private:
  // Declared before the tab that is built on it: members are destroyed in reverse order, so the
  // tab goes before the list, the mode and the prompter.
  std::unique_ptr<fenlio::ItemList> list_;
  // Not rebuilt by init(), so a change a test makes here carries over to the next one.
  fenlio::app::InputMode mode_;
  std::unique_ptr<fenlio::testing::ScriptedPrompter> prompter_;
  std::unique_ptr<CollectionTab> tab_;
  // Filled by the opener set in init(), in the order the view asks; emptied before each test.
  std::vector<QUrl> opened_;

  ItemListView* view() const { return tab_->listView(); }
  // Reads column 0 from the list itself, not from the model, so a check on it does not depend on
  // the view being up to date.
  QStringList names() const {
    QStringList out;
    for (int r = 0; r < list_->rowCount(); ++r) out << QString::fromStdString(list_->cellText(r, 0));
    return out;
  }
  // Sorted because Qt promises no order for selectedRows(), while the tests compare with ascending
  // row numbers. A row counts here when all its columns are selected.
  std::vector<int> viewSelection() const {
    std::vector<int> rows;
    for (const QModelIndex& i : view()->selectionModel()->selectedRows()) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // Replaces the selection. Select without Clear adds each row to those before it, and Rows widens
  // the column 0 index to the whole row, which selectedRows() needs.
  void selectInView(const std::vector<int>& rows) {
    view()->clearSelection();
    for (int r : rows) {
      view()->selectionModel()->select(tab_->model()->index(r, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }

 private slots:
  // The list and the prompter must exist before the tab, whose constructor takes them. The old tab
  // is already gone through cleanup(), so replacing the prompter here leaves no tab using the old
  // one.
  void init() {
    list_ = std::make_unique<fenlio::ItemList>();
    prompter_ = std::make_unique<fenlio::testing::ScriptedPrompter>();
    tab_ = std::make_unique<CollectionTab>(*list_, mode_, *prompter_);
    opened_.clear();
    // Returning true tells the view that a program took the address;
    // addressNoProgramTakesIsReported() swaps in an opener that returns false.
    view()->setUrlOpener([this](const QUrl& u) {
      opened_.push_back(u);
      return true;
    });
    tab_->resize(700, 440);
    // Needed for visibility checks: isVisible() is false for every child of a hidden window, so
    // the progress bar check in listPresentation() would pass without proving anything.
    tab_->show();
  }
  void cleanup() {
    // The tab goes first because it was built on the list.
    tab_.reset();
    list_.reset();
  }

  void listPresentation() {
    const QStringList captions = {"名称", "价格", "宝贝地址", "ID"};
    const int widths[] = {500, 100, 50, 100};
    for (int c = 0; c < 4; ++c) {
      QCOMPARE(tab_->model()->headerData(c, Qt::Horizontal).toString(), captions[c]);
      QCOMPARE(view()->horizontalHeader()->sectionSize(c), widths[c]);
    }
    QCOMPARE(view()->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(view()->selectionMode(), QAbstractItemView::ExtendedSelection);
    QVERIFY(view()->showGrid());
    QVERIFY(!view()->horizontalHeader()->sectionsClickable());
    QCOMPARE(view()->font().pixelSize(), 14);
    QCOMPARE(view()->editTriggers(), QAbstractItemView::NoEditTriggers);
    // The run's marks stay visible while another control has the focus.
    QCOMPARE(view()->palette().color(QPalette::Inactive, QPalette::Highlight),
             view()->palette().color(QPalette::Active, QPalette::Highlight));
    QCOMPARE(tab_->countLabel()->text(), QStringLiteral("0"));
    QVERIFY(tab_->generateButton()->isEnabled());
    QVERIFY(!tab_->pauseButton()->isEnabled());
    QVERIFY(!tab_->stopButton()->isEnabled());
    QVERIFY(!tab_->runProgress()->isVisible());
  }

  void contextMenuEntries() {
    QMenu* menu = view()->contextMenu();
    QCOMPARE(menu->title(), QStringLiteral("列表菜单"));
    // An empty text stands for a separator. The positions matter to other tests, which trigger
    // entry 1 (open the address) and entry 6 (delete the selection) by index, so a change of order
    // here must be followed there.
    const QStringList expected = {"导出宝贝列表", "用IE打开宝贝链接", "用EXCEL打开宝贝列表", "",
                                  "复制宝贝地址", "复制宝贝名称",     "删除选中宝贝",        ""};
    const QList<QAction*> actions = menu->actions();
    QCOMPARE(actions.size(), expected.size());
    for (int i = 0; i < actions.size(); ++i) {
      QCOMPARE(actions[i]->isSeparator(), expected[i].isEmpty());
      QCOMPARE(actions[i]->text(), expected[i]);
    }
    QCOMPARE(view()->contextMenuPolicy(), Qt::CustomContextMenu);
  }

  void rowsAndCellsShowInTheView() {
    list_->appendRow("宝贝A", "12.5", "http://item/1", "1");
    list_->appendRow("宝贝B", "", "http://item/2", "");
    QCOMPARE(tab_->model()->rowCount(), 2);
    QCOMPARE(tab_->model()->index(0, 1).data().toString(), QStringLiteral("12.5"));
    QCOMPARE(tab_->model()->index(1, 0).data().toString(), QStringLiteral("宝贝B"));
    // Appending alone leaves the label; a refresh updates it.
    QCOMPARE(tab_->countLabel()->text(), QStringLiteral("0"));
    list_->refreshCount();
    QCOMPARE(tab_->countLabel()->text(), QStringLiteral("2"));
  }

  // Selecting rows 1 and 3 in the view must reach the list; marking row 2 in the list must add to
  // the view's selection, not replace it. Removing the unselected row 0 then shifts rows 1, 2, 3
  // to 0, 1, 2 on both sides.
  void selectionFollowsBothWays() {
    for (const char* n : {"A", "B", "C", "D"}) list_->appendRow(n, "", "", "");
    selectInView({1, 3});
    QCOMPARE(list_->selectedRows(), (std::vector<int>{1, 3}));
    QCOMPARE(list_->currentRow(), 1);
    list_->markRow(2);
    QCOMPARE(viewSelection(), (std::vector<int>{1, 2, 3}));
    list_->removeAt(0);
    QCOMPARE(viewSelection(), (std::vector<int>{0, 1, 2}));
    QCOMPARE(list_->selectedRows(), (std::vector<int>{0, 1, 2}));
  }

  void deleteAndClear_data() {
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<QString>("count");
    QTest::newRow("empty list") << QStringList{} << QList<int>{} << QStringList{} << "0";
    QTest::newRow("B and C of A B C") << QStringList{"A", "B", "C"} << QList<int>{1, 2} << QStringList{"A"} << "1";
    // Removal goes by name: the first X from the top leaves, not the selected one.
    QTest::newRow("X Y X, third selected")
        << QStringList{"X", "Y", "X"} << QList<int>{2} << QStringList{"Y", "X"} << "2";
    QTest::newRow("nothing selected") << QStringList{"A", "B"} << QList<int>{} << QStringList{"A", "B"} << "2";
  }
  void deleteAndClear() {
    QFETCH(QStringList, rows);
    QFETCH(QList<int>, selected);
    QFETCH(QStringList, left);
    QFETCH(QString, count);
    for (const QString& r : rows) list_->appendRow(r.toStdString(), "", "", "");
    selectInView(std::vector<int>(selected.begin(), selected.end()));
    QTest::mouseClick(tab_->deleteButton(), Qt::LeftButton);
    QCOMPARE(names(), left);
    // The rows were appended without refreshCount(), so the label still read 0 before the click.
    // Deleting must refresh it even when nothing is removed: two rows with no selection give "2".
    QCOMPARE(tab_->countLabel()->text(), count);
    QCOMPARE(tab_->model()->rowCount(), left.size());
    QTest::mouseClick(tab_->clearButton(), Qt::LeftButton);
    QCOMPARE(list_->rowCount(), 0);
    QCOMPARE(tab_->countLabel()->text(), QStringLiteral("0"));
  }

  void copyCommands_data() {
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    // The higher row is selected first, so the expected 宝贝B shows that the lowest row counts and
    // not the first one selected.
    QTest::newRow("lowest selected row") << QList<int>{2, 1} << "宝贝B"
                                         << "http://item.taobao.com/2";
    QTest::newRow("nothing selected") << QList<int>{} << ""
                                      << "";
  }
  void copyCommands() {
    QFETCH(QList<int>, selected);
    QFETCH(QString, name);
    QFETCH(QString, address);
    list_->appendRow("宝贝A", "", "http://item.taobao.com/1", "1");
    list_->appendRow("宝贝B", "", "http://item.taobao.com/2", "2");
    list_->appendRow("宝贝C", "", "http://item.taobao.com/3", "3");
    selectInView(std::vector<int>(selected.begin(), selected.end()));
    // A known text goes in before each copy. With nothing selected the expected result is empty,
    // which proves that the command overwrites the clipboard instead of leaving it alone.
    QGuiApplication::clipboard()->setText("old");
    view()->copyName();
    QCOMPARE(QGuiApplication::clipboard()->text(), name);
    QGuiApplication::clipboard()->setText("old");
    view()->copyAddress();
    QCOMPARE(QGuiApplication::clipboard()->text(), address);
  }

  void openOnlyWebAddresses_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opens");
    QTest::newRow("http") << "http://item.taobao.com/item.htm?id=1" << true;
    QTest::newRow("https upper case") << "HTTPS://detail.tmall.com/item.htm?id=2" << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("shell text") << "rm -rf ~; echo" << false;
    QTest::newRow("ftp") << "ftp://host/x" << false;
    // The scheme alone is not enough; an address without a host is ignored too.
    QTest::newRow("no host") << "http://" << false;
    QTest::newRow("empty") << "" << false;
  }
  void openOnlyWebAddresses() {
    QFETCH(QString, address);
    QFETCH(bool, opens);
    list_->appendRow("A", "", address.toStdString(), "1");
    selectInView({0});
    // Entry 1 is 用IE打开宝贝链接, as listed in contextMenuEntries().
    view()->contextMenu()->actions().at(1)->trigger();
    QCOMPARE(opened_.size(), std::size_t(opens ? 1 : 0));
    if (opens) QCOMPARE(opened_[0].toString().toLower(), address.toLower());
  }

  void addressNoProgramTakesIsReported() {
    view()->setUrlOpener([](const QUrl&) { return false; });
    QList<QString> failed;
    connect(view(), &ItemListView::openFailed, this, [&](OpenResult result, const QString& target) {
      // On a mismatch QCOMPARE returns from this lambda, not from the test, so the target is not
      // recorded and the comparison of `failed` below fails as well.
      QCOMPARE(int(result), int(OpenResult::NoProgram));
      failed << target;
    });
    list_->appendRow("A", "", "http://item/1", "1");
    list_->appendRow("B", "", "javascript:alert(1)", "2");
    selectInView({0});
    // openAddress() returns false both for a refused address and for an ignored one; openFailed is
    // what tells the two apart.
    QVERIFY(!view()->openAddress());
    QCOMPARE(failed, QList<QString>{QStringLiteral("http://item/1")});
    // Text that is no web address is still ignored without a word.
    selectInView({1});
    QVERIFY(!view()->openAddress());
    QCOMPARE(failed.size(), 1);
  }

  void openWithNothingSelectedDoesNothing() {
    list_->appendRow("A", "", "http://item/1", "1");
    QVERIFY(!view()->openAddress());
    QVERIFY(opened_.empty());
  }

  void workerThreadsGoThroughTheWindowThread() {
    constexpr int kThreads = 3;
    constexpr int kRows = 40;
    std::atomic<int> done{0};
    std::atomic<bool> offWindowThread{false};
    // The listener holds references to locals of this function, so it is removed before they go
    // out of scope.
    const int listener = list_->addListener([&](const fenlio::ItemListEvent&) {
      // Sets a flag instead of checking on the spot, since the code may be running on a worker
      // thread; the verdict is read on the window thread after the join.
      if (QThread::currentThread() != tab_->thread()) offWindowThread = true;
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back([&, t] {
        for (int i = 0; i < kRows; ++i) {
          list_->appendRow("t" + std::to_string(t) + "-" + std::to_string(i), "", "", std::to_string(i));
          // Other workers may append between the two calls, so the last row need not be the one
          // just added. Which rows end up marked is therefore open, and the test later compares
          // the view with the list instead of with fixed numbers.
          if (i % 2 == 0) list_->markRow(list_->rowCount() - 1);
        }
        list_->refreshCount();
        // Counted after the worker's last list call, so a count of 3 means that no worker still
        // needs the window thread.
        ++done;
      });
    }
    // The window thread keeps running its loop; it never waits for the workers.
    QTRY_COMPARE_WITH_TIMEOUT(done.load(), kThreads, 20000);
    // Joining before the counter is full would block the event loop that the workers' calls go
    // through.
    for (auto& w : workers) w.join();
    list_->removeListener(listener);
    QVERIFY(!offWindowThread.load());
    // 3 threads with 40 rows each make 120; a lost append would show here.
    QCOMPARE(tab_->model()->rowCount(), kThreads * kRows);
    QCOMPARE(tab_->countLabel()->text(), QString::number(kThreads * kRows));
    QCOMPARE(viewSelection(), list_->selectedRows());
    // Guards the comparison above, which two empty selections would also pass.
    QVERIFY(!list_->selectedRows().empty());
  }

  void lockedListRefusesEdits() {
    list_->appendRow("A", "", "", "1");
    selectInView({0});
    int refused = 0;
    connect(tab_.get(), &CollectionTab::listEditRefused, this, [&] { ++refused; });
    tab_->setListLocked(true);
    QTest::mouseClick(tab_->deleteButton(), Qt::LeftButton);
    QTest::mouseClick(tab_->clearButton(), Qt::LeftButton);
    // Entry 6 is 删除选中宝贝. With the two buttons it makes three refused edits, one signal for each.
    view()->contextMenu()->actions().at(6)->trigger();
    QCOMPARE(refused, 3);
    QCOMPARE(list_->rowCount(), 1);
    tab_->setListLocked(false);
    // Row 0 is still selected after the refusals, so the same click now removes it.
    QTest::mouseClick(tab_->deleteButton(), Qt::LeftButton);
    QCOMPARE(list_->rowCount(), 0);
  }

  void logShowsLinesFromAnyThreadInOrder() {
    fenlio::RunLog log;
    tab_->logView()->attach(log);
    QVERIFY(tab_->logView()->isReadOnly());
    std::thread a([&] {
      for (int i = 0; i < 50; ++i) log.append("   线程A " + std::to_string(i) + "\r\n");
    });
    std::thread b([&] {
      for (int i = 0; i < 50; ++i) log.append("   线程B " + std::to_string(i) + "\r\n");
    });
    a.join();
    b.join();
    // Reads the view anew on each call, so the retry below sees lines that arrive late. The last
    // line break would leave an empty part, which is skipped.
    auto shownLines = [&] { return tab_->logView()->toPlainText().split('\n', Qt::SkipEmptyParts); };
    QTRY_COMPARE(shownLines().size(), 100);
    const QStringList shown = shownLines();
    const auto lines = log.lines();
    // How the lines of the two threads interleave differs from run to run, so the log's own order
    // is the reference.
    QCOMPARE(shown.size(), int(lines.size()));
    for (int i = 0; i < shown.size(); ++i) {
      // The view shows a line without its CR LF, so the ending is put back before comparing; the
      // leading blanks must survive as well.
      QCOMPARE(shown[i] + "\r\n", QString::fromStdString(lines[static_cast<std::size_t>(i)]));
    }
    // The log is a local and dies at the end of this function, while the tab lives on until
    // cleanup().
    tab_->logView()->detach();
  }

  void choosePackagePath_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("baseName");
    QTest::addColumn<bool>("refused");
    QTest::newRow("plain") << "/d/shop/autumn.csv"
                           << "/d/shop/autumn.csv"
                           << "/d/shop/"
                           << "autumn" << false;
    // The base name ends at the first dot of the file name, so autumn.new.csv gives "autumn",
    // while the box keeps the full name.
    QTest::newRow("two dots") << "/d/shop/autumn.new.csv"
                              << "/d/shop/autumn.new.csv"
                              << "/d/shop/"
                              << "autumn" << false;
    QTest::newRow("no dot gets .csv") << "/d/shop/autumn"
                                      << "/d/shop/autumn.csv"
                                      << "/d/shop/"
                                      << "autumn" << false;
    // A dot in a folder name: nothing appended, no base name, the box is emptied.
    QTest::newRow("dot in folder") << "/d/ver1.2/autumn"
                                   << ""
                                   << "/d/ver1.2/"
                                   << "" << true;
    // Nothing stands before the first dot, so the base name is empty and the choice is refused;
    // the directory is derived all the same.
    QTest::newRow("name starts with dot") << "/d/shop/.csv"
                                          << ""
                                          << "/d/shop/"
                                          << "" << true;
  }
  void choosePackagePath() {
    QFETCH(QString, chosen);
    QFETCH(QString, box);
    QFETCH(QString, directory);
    QFETCH(QString, baseName);
    QFETCH(bool, refused);
    // Starts from a filled box, so that an empty one after a refusal is a visible change.
    tab_->setPackagePath("/run/csv1.csv");
    prompter_->fileAnswers = {chosen};
    QTest::mouseClick(tab_->changePathButton(), Qt::LeftButton);
    QCOMPARE(prompter_->lastFilter, QStringLiteral("逗号分隔符文件(*.csv)"));
    // The prompter records a suffix in saveFileName() and not in openFileName(), so this also
    // shows that the chooser is a save dialog.
    QCOMPARE(prompter_->lastSuffix, QStringLiteral("csv"));
    QCOMPARE(tab_->packagePath(), box);
    QCOMPARE(QString::fromStdString(tab_->packageTarget().directory), directory);
    QCOMPARE(QString::fromStdString(tab_->packageTarget().baseName), baseName);
    // A refusal puts up exactly one message, an accepted path none.
    QCOMPARE(prompter_->messages.size(), std::size_t(refused ? 1 : 0));
    if (refused) QCOMPARE(prompter_->messages[0].text, QStringLiteral("请检查文件名是否正确！"));
  }

  void cancelledChooserChangesNothing() {
    tab_->setPackagePath("/run/csv1.csv");
    // An empty name is how the prompter reports a cancelled dialog.
    prompter_->fileAnswers = {QString()};
    tab_->choosePackagePath();
    QCOMPARE(tab_->packagePath(), QStringLiteral("/run/csv1.csv"));
    QCOMPARE(tab_->packageTarget().baseName, std::string("csv1"));
  }

  // The box holds the whole path; away from the focus a long one is elided
  // in the middle, so the folder's start and the file name both show.
  void pathBoxShowsStartAndFileName() {
    tab_->resize(700, 440);
    const QString path = QStringLiteral("/home/user/文档/Fenlio/") + QString(60, QLatin1Char('x')) +
                         QStringLiteral("/csv1797361081.csv");
    tab_->setPackagePath(path);
    PathBox* box = tab_->pathBox();
    QCOMPARE(box->text(), QDir::toNativeSeparators(path));
    QCOMPARE(box->toolTip(), QDir::toNativeSeparators(path));
    const QString shown = box->shownText();
    QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
    QVERIFY(shown.startsWith(QDir::toNativeSeparators(QStringLiteral("/home/"))));
    QVERIFY(shown.endsWith(QStringLiteral("csv1797361081.csv")));
    // A path that fits is shown as it is.
    tab_->setPackagePath(QStringLiteral("/run/csv1.csv"));
    QCOMPARE(box->shownText(), QDir::toNativeSeparators(QStringLiteral("/run/csv1.csv")));
    QCOMPARE(box->toolTip(), QDir::toNativeSeparators(QStringLiteral("/run/csv1.csv")));
  }

  // The box shows a path with the system's separators ("C:\\Users\\..." on
  // Windows, never "C:/Users/..."), and what the seller types there is read
  // back with either separator; where "\\" separates nothing (Linux) it stays
  // part of the name.
  void pathsShowTheSystemsSeparatorsAndReadBackEitherForm_data() {
    QTest::addColumn<QString>("given");       // set by start-up or "更改", or typed into the box
    QTest::addColumn<bool>("typed");
    QTest::addColumn<QString>("shownHere");   // where "\\" separates folders (Windows)
    QTest::addColumn<QString>("pathHere");
    QTest::addColumn<QString>("shownElsewhere");
    QTest::addColumn<QString>("pathElsewhere");
    const QString slashes = QStringLiteral("C:/Users/张 三/文档/店铺.csv");
    const QString backslashes = QStringLiteral("C:\\Users\\张 三\\文档\\店铺.csv");
    QTest::newRow("set with /") << slashes << false << backslashes << slashes << slashes << slashes;
    QTest::newRow("typed with \\") << backslashes << true << backslashes << slashes << backslashes << backslashes;
    QTest::newRow("typed with /") << slashes << true << slashes << slashes << slashes << slashes;
    QTest::newRow("typed mixed") << QStringLiteral("C:\\Users/张 三\\店铺.csv") << true
                                 << QStringLiteral("C:\\Users/张 三\\店铺.csv") << QStringLiteral("C:/Users/张 三/店铺.csv")
                                 << QStringLiteral("C:\\Users/张 三\\店铺.csv") << QStringLiteral("C:\\Users/张 三\\店铺.csv");
  }
  void pathsShowTheSystemsSeparatorsAndReadBackEitherForm() {
    QFETCH(QString, given);
    QFETCH(bool, typed);
    QFETCH(QString, shownHere);
    QFETCH(QString, pathHere);
    QFETCH(QString, shownElsewhere);
    QFETCH(QString, pathElsewhere);
    const bool backslashSeparates = fenlio::platform::pathSeparators().find('\\') != std::string_view::npos;
    if (typed) {
      tab_->setPackagePath(QStringLiteral("/run/csv1.csv"));
      tab_->pathBox()->setText(given);
    } else {
      tab_->setPackagePath(given);
    }
    QCOMPARE(tab_->pathBox()->text(), backslashSeparates ? shownHere : shownElsewhere);
    QCOMPARE(tab_->packagePath(), backslashSeparates ? pathHere : pathElsewhere);
    // Given by start-up, it names the same folder and base name either way.
    if (!typed) {
      QCOMPARE(tab_->packageTarget().directory, std::string("C:/Users/张 三/文档/"));
      QCOMPARE(tab_->packageTarget().baseName, std::string("店铺"));
    }
    // A file chosen with "更改" comes back shown the same way.
    prompter_->fileAnswers = {QStringLiteral("D:/包/新.csv")};
    tab_->choosePackagePath();
    QCOMPARE(tab_->pathBox()->text(), backslashSeparates ? QStringLiteral("D:\\包\\新.csv") : QStringLiteral("D:/包/新.csv"));
    QCOMPARE(tab_->packagePath(), QStringLiteral("D:/包/新.csv"));
    QCOMPARE(tab_->packageTarget().directory, std::string("D:/包/"));
  }

  // The target is derived when setPackagePath() runs. Changing the box text afterwards leaves it
  // at "/run/" and "csv1", so code that needs a new target must go through setPackagePath() or the
  // chooser.
  void typingDoesNotDeriveAgain() {
    tab_->setPackagePath("/run/csv1.csv");
    tab_->pathBox()->setText("/other/name.csv");
    QCOMPARE(tab_->packageTarget().directory, std::string("/run/"));
    QCOMPARE(tab_->packageTarget().baseName, std::string("csv1"));
  }
};

// Supplies main() with the application object that the widgets need. The class with Q_OBJECT sits
// in a .cpp file, so its moc output is included after it.
QTEST_MAIN(CollectionTest)
#include "tst_collection.moc"
