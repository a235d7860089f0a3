// The toolbar's page switch, the input modes and the address box prompts.
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include "app/address_box.h"
#include "app/app_context.h"
#include "app/collection_tab.h"
#include "app/item_list_model.h"
#include "app/item_list_view.h"
#include "app/main_window.h"
#include "app/pictures.h"
#include "app/toolbar_modes.h"
#include "app/tray_exit.h"
#include "gui_support.h"

using namespace fenlio::app;

// Drives a real main window, built on a fresh context and scripted prompts, through page switches
// and mouse and focus events. Each check compares what the user sees (banner, current tab,
// caption, address box) with the mode stored in the context. A test usually picks a page with
// switchPage() or a toolbar button, then sets the box text, because a change of mode replaces that
// text. Qt Test runs init() and cleanup() around each test and each data row, so no mode or
// address is carried over from an earlier one.
class ModesTest : public QObject {
  Q_OBJECT

 private:
  // The window is built from *ctx_ and *prompter_, so both are declared before it and destroyed
  // after it.
  std::unique_ptr<AppContext> ctx_;
  std::unique_ptr<fenlio::testing::ScriptedPrompter> prompter_;
  std::unique_ptr<MainWindow> window_;
  QString address() const { return window_->collection()->addressBox()->text(); }
  QString caption() const { return window_->collection()->addressCaption()->text(); }
  // Sends the focus-out straight to the box, so no other widget has to take the focus. The reason
  // is Tab, a real departure, unlike the popup reason a context menu brings. sendEvent() returns
  // after the box has handled the event, so address() can be read at once.
  void leaveBox() {
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(window_->collection()->addressBox(), &out);
  }
  void clickBox() { QTest::mouseClick(window_->collection()->addressBox(), Qt::LeftButton); }

 private slots:
  void init() {
    ctx_ = std::make_unique<AppContext>();
    prompter_ = std::make_unique<fenlio::testing::ScriptedPrompter>();
    window_ = std::make_unique<MainWindow>(*ctx_, *prompter_);
    // A wrong exit becomes a failed test instead of ending the test program. QFAIL returns only
    // from the lambda, so the code that asked for the exit carries on after the failure is noted.
    window_->trayExit()->setExitProgram([](int) { QFAIL("the program must not end here"); });
    window_->buildToolbar();
  }
  // The window goes before the context it was built from. The prompter may stay, since init()
  // replaces it while no window exists.
  void cleanup() {
    window_.reset();
    ctx_.reset();
  }

  // No mode is an empty string, yet the box already shows the same prompt as single mode. Only the
  // caption tells them apart: "商品地址：" here, "宝贝地址：" in single mode.
  void startState() {
    QCOMPARE(ctx_->inputMode.get(), std::string());
    QCOMPARE(caption(), QStringLiteral("商品地址："));
    QCOMPARE(address(), QStringLiteral("请输入宝贝地址"));
    QCOMPARE(window_->windowTitle(), QStringLiteral("Fenlio V3.19"));
    QCOMPARE(window_->tabs()->count(), 4);
    const QStringList tabs = {"开始", "采集", "配置", "帮助"};
    for (int i = 0; i < 4; ++i) QCOMPARE(window_->tabs()->tabText(i), tabs[i]);
  }

  void toolbarButtons() {
    const QStringList captions = {"开始页面", "单个采集", "列表采集", "店铺采集", "下载配置", "使用帮助", "退出系统"};
    // Button positions count from 1 and the caption list from 0, hence captions[p - 1]; position 7
    // is "退出系统".
    for (int p = 1; p <= 7; ++p) {
      QToolButton* b = window_->header()->button(p);
      QVERIFY(b != nullptr);
      QCOMPARE(b->text(), captions[p - 1]);
      QVERIFY(!b->icon().isNull());
      // High-DPI screens get the drawn-at-twice-the-size picture.
      QCOMPARE(b->icon().pixmap(QSize(32, 32), 2.0).size(), QSize(64, 64));
    }
    // The positions just outside 1 to 7 must give null, not a neighbouring button.
    QVERIFY(window_->header()->button(0) == nullptr);
    QVERIFY(window_->header()->button(8) == nullptr);
  }

  // Each row holds the position to click, then the six values expected afterwards. Positions 2, 3
  // and 4 share tab 1 and differ in mode, caption and prompt. Positions 1, 5 and 6 set no mode, so
  // in a new window the mode, caption and box stay as they were at the start.
  void switchTable_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("banner");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("box");
    QTest::newRow("1 start") << 1 << "start"
                             << "" << 0 << ""
                             << "商品地址："
                             << "请输入宝贝地址";
    QTest::newRow("2 single") << 2 << "single"
                              << "【单个模式】 就是指定采集一个点宝贝 输入该宝贝地址即可进行采集 可以添加多个" << 1
                              << "单品"
                              << "宝贝地址："
                              << "请输入宝贝地址";
    QTest::newRow("3 list") << 3 << "list"
                            << "【列表模式】 就是仅仅采集某个店铺的一个分类 输入分类的网页地址即可进行采集" << 1
                            << "列表"
                            << "列表地址："
                            << "请输入列表地址";
    QTest::newRow("4 shop") << 4 << "shop"
                            << "【店铺模式】 就是采集整个店铺的所有宝贝 只需输入店铺的首页地址即可进行采集" << 1
                            << "店铺"
                            << "店铺地址："
                            << "请输入店铺地址";
    // The empty mode comes from the new window, not from page 5 clearing it:
    // visitingOtherPagesKeepsModeAndAddress shows that an earlier mode survives this page.
    QTest::newRow("5 config") << 5 << "config"
                              << "可以对采集的一些信息进行设置" << 2 << ""
                              << "商品地址："
                              << "请输入宝贝地址";
    QTest::newRow("6 help") << 6 << "help"
                            << "" << 3 << ""
                            << "商品地址："
                            << "请输入宝贝地址";
  }
  void switchTable() {
    QFETCH(int, position);
    QFETCH(QString, banner);
    QFETCH(QString, text);
    QFETCH(int, tab);
    QFETCH(QString, mode);
    QFETCH(QString, caption);
    QFETCH(QString, box);
    // Through the real button, so the toolbar's wiring is part of the check.
    window_->header()->button(position)->click();
    QCOMPARE(window_->banner()->subject(), banner);
    QCOMPARE(window_->banner()->text(), text);
    QCOMPARE(window_->tabs()->currentIndex(), tab);
    QCOMPARE(QString::fromStdString(ctx_->inputMode.get()), mode);
    // The fetched local named caption hides the method, so this-> is needed to read the label in
    // the window.
    QCOMPARE(this->caption(), caption);
    QCOMPARE(address(), box);
  }

  void otherPositionsDoNothing() {
    // List mode with a typed address is the starting point, so that a stray switch would show in
    // the banner, the tab, the mode or the text.
    window_->switchPage(3);
    window_->collection()->addressBox()->setText("http://x/list");
    // 0 and 8 lie right beside the valid range, -1 and 100 further out. The last check of this
    // test makes sure that none of them is taken for the exit position 7.
    for (int p : {0, -1, 8, 100}) window_->switchPage(p);
    QCOMPARE(window_->banner()->subject(), QStringLiteral("list"));
    QCOMPARE(window_->tabs()->currentIndex(), 1);
    QCOMPARE(ctx_->inputMode.get(), std::string("列表"));
    QCOMPARE(address(), QStringLiteral("http://x/list"));
    QVERIFY(prompter_->exitAsked.empty());
  }

  void sameModeKeepsAddressOtherModeReplacesIt() {
    window_->switchPage(3);
    window_->collection()->addressBox()->setText("http://shop/cat");
    // Choosing the mode already in force must not put the prompt back over a typed address. Going
    // from list to shop does replace it, since a category address is no use as a shop address.
    window_->switchPage(3);
    QCOMPARE(address(), QStringLiteral("http://shop/cat"));
    window_->switchPage(4);
    QCOMPARE(address(), QStringLiteral("请输入店铺地址"));
    QCOMPARE(ctx_->inputMode.get(), std::string("店铺"));
  }

  void visitingOtherPagesKeepsModeAndAddress() {
    window_->switchPage(3);
    window_->collection()->addressBox()->setText("http://shop/cat");
    // Pages 5, 1 and 6 have no mode of their own, so "列表" stays in force while they are shown.
    for (int p : {5, 1, 6}) {
      window_->switchPage(p);
      QCOMPARE(ctx_->inputMode.get(), std::string("列表"));
      QCOMPARE(address(), QStringLiteral("http://shop/cat"));
      QCOMPARE(caption(), QStringLiteral("列表地址："));
    }
    // Coming back to position 3 counts as the same mode even though other pages were shown in
    // between, so the typed address is still there.
    window_->switchPage(3);
    QCOMPARE(address(), QStringLiteral("http://shop/cat"));
    QCOMPARE(window_->tabs()->currentIndex(), 1);
  }

  void exitButtonCancelledChangesNothing() {
    window_->switchPage(3);
    window_->collection()->addressBox()->setText("http://shop/cat");
    // The answer has to be in place before the click, because click() runs the button's handler
    // before it returns.
    prompter_->exitAnswers = {false};
    window_->header()->button(7)->click();
    // The question is asked exactly once, and after the "no" the banner, tab, mode and address are
    // as they were before the click.
    QCOMPARE(prompter_->exitAsked.size(), std::size_t(1));
    QCOMPARE(window_->banner()->subject(), QStringLiteral("list"));
    QCOMPARE(window_->tabs()->currentIndex(), 1);
    QCOMPARE(ctx_->inputMode.get(), std::string("列表"));
    QCOMPARE(address(), QStringLiteral("http://shop/cat"));
  }

  void clickClearsAnyPrompt_data() {
    QTest::addColumn<int>("position");  // the mode the box is in
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("after");
    // Shop mode with the single-mode prompt: a click clears any of the three prompts, not just the
    // one belonging to the current mode.
    QTest::newRow("shop mode, single prompt left over") << 4 << "请输入宝贝地址"
                                                        << "";
    QTest::newRow("single mode, list prompt") << 2 << "请输入列表地址"
                                              << "";
    QTest::newRow("list mode, shop prompt") << 3 << "请输入店铺地址"
                                            << "";
    QTest::newRow("no mode, start text") << 1 << "请输入宝贝地址"
                                         << "";
    QTest::newRow("typed address stays") << 2 << "http://item/1"
                                         << "http://item/1";
    // One trailing blank makes the text differ from the prompt, so it counts as typed and stays.
    // The match is on the whole text, exactly.
    QTest::newRow("prompt with a blank stays") << 2 << "请输入宝贝地址 "
                                               << "请输入宝贝地址 ";
  }
  void clickClearsAnyPrompt() {
    QFETCH(int, position);
    QFETCH(QString, text);
    QFETCH(QString, after);
    window_->switchPage(position);
    // Set after the switch, which would otherwise put its own prompt over the row's text.
    window_->collection()->addressBox()->setText(text);
    clickBox();
    QCOMPARE(address(), after);
  }

  void leavingEmptyBoxRestoresPrompt_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("after");
    QTest::newRow("single") << 2 << ""
                            << "请输入宝贝地址";
    QTest::newRow("list") << 3 << ""
                          << "请输入列表地址";
    QTest::newRow("shop") << 4 << ""
                          << "请输入店铺地址";
    // Without a mode there is no prompt to restore, so the box stays empty, although a new window
    // starts with "请输入宝贝地址" in it.
    QTest::newRow("no mode stays empty") << 1 << ""
                                         << "";
    QTest::newRow("typed text stays") << 3 << "http://shop/cat"
                                      << "http://shop/cat";
  }
  void leavingEmptyBoxRestoresPrompt() {
    QFETCH(int, position);
    QFETCH(QString, text);
    QFETCH(QString, after);
    window_->switchPage(position);
    window_->collection()->addressBox()->setText(text);
    leaveBox();
    QCOMPARE(address(), after);
  }

  // Opening the box's own context menu sends it a focus-out for the popup;
  // the box must still be empty when "粘贴" puts the address in.
  void pasteThroughTheBoxOwnMenu() {
    window_->show();
    window_->activateWindow();
    // The box gets real focus events only in an active window, and the focus-out caused by the
    // popup is what this test is about.
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    window_->switchPage(2);
    AddressBox* box = window_->collection()->addressBox();
    box->setFocus();
    clickBox();
    QCOMPARE(address(), QString());
    // Filled before the menu opens, because Qt decides while building a line edit's menu whether
    // paste is enabled, and triggering a disabled action does nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral("http://item/7"));

    const QPoint at(5, 5);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, box->mapToGlobal(at));
    QApplication::sendEvent(box, &event);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu != nullptr);
    // If the popup's focus-out had restored the prompt, the pasted address would end up mixed with
    // the prompt text.
    QCOMPARE(address(), QString());
    // "粘贴" by its shortcut, which no translation changes.
    const QString pasteKey = QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText);
    QAction* paste = nullptr;
    for (QAction* a : menu->actions()) {
      // Qt puts the shortcut behind a tab character in the action's text, so the end of the text
      // identifies paste whatever the label's language.
      if (a->text().endsWith(QLatin1Char('\t') + pasteKey)) paste = a;
    }
    QVERIFY(paste != nullptr);
    paste->trigger();
    menu->close();
    QCOMPARE(address(), QStringLiteral("http://item/7"));

    // Leaving the box for real still puts the prompt back when it is empty.
    box->clear();
    leaveBox();
    QCOMPARE(address(), QStringLiteral("请输入宝贝地址"));
  }

  // A larger window gives its room to the list and the log; the toolbar
  // stays by the logo and the banner's picture keeps its proportions.
  void resizingGivesTheListAndTheLogTheRoom() {
    window_->resize(kDesignWidth, 625);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    window_->switchPage(3);
    auto* logTabs = window_->findChild<QWidget*>(QStringLiteral("logTabs"));
    ItemListView* list = window_->collection()->listView();
    QHeaderView* columns = list->horizontalHeader();
    // Measured from the window rather than from the header, so a shift of the whole header would
    // be noticed too.
    const auto buttonX = [this](int p) { return window_->header()->button(p)->mapTo(window_.get(), QPoint()).x(); };
    // The designed size keeps its designed layout.
    QCOMPARE(logTabs->height(), 130);
    const int listHeight = list->height();
    const int widths[] = {500, 100, 50, 100};
    for (int c = 0; c < 4; ++c) QCOMPARE(columns->sectionSize(c), widths[c]);
    // Eight places for seven buttons: index 0 stays unused and a position serves directly as the
    // index.
    int x[8] = {};
    for (int p = 1; p <= 7; ++p) x[p] = buttonX(p);

    window_->resize(1400, 1000);
    // The new layout may arrive only after some events have run, so this waits; the checks that
    // follow rely on it being done.
    QTRY_VERIFY(list->height() > listHeight);
    QVERIFY(logTabs->height() > 130);
    for (int p = 1; p <= 7; ++p) QCOMPARE(buttonX(p), x[p]);
    QCOMPARE(window_->header()->height(), 98);
    QCOMPARE(window_->banner()->height(), 58);
    // The address column takes the view's extra width; the others (the
    // status column too) keep theirs.
    QVERIFY(columns->sectionSize(2) > 300);
    QCOMPARE(columns->sectionSize(3), 100);
    QCOMPARE(columns->sectionSize(4), kColumnWidths[kStatusColumn]);
    // 600 is the first two columns, 500 + 100, and 100 is the fourth. With the address and status
    // columns the sum equals the viewport's width, so there is neither a gap nor anything to
    // scroll sideways.
    QCOMPARE(columns->sectionSize(2) + 600 + 100 + kColumnWidths[kStatusColumn], list->viewport()->width());
    // The user can size any column, and a chosen width stays.
    for (int c = 0; c < 4; ++c) QCOMPARE(columns->sectionResizeMode(c), QHeaderView::Interactive);
    columns->resizeSection(2, 260);
    window_->resize(1300, 1000);
    QTRY_COMPARE(window_->width(), 1300);
    // The address column was sized by hand to 260, so the new window width must no longer change
    // it.
    QCOMPARE(columns->sectionSize(2), 260);

    // The banner's ends are drawn as the picture has them, not stretched.
    const QImage banner = window_->banner()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Both images are brought to the same pixel format, so that comparing them comes down to the
    // pixels.
    const QImage drawn = picture(QStringLiteral("banner_list")).toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(banner.width(), 1300);
    // The left 60 and right 150 pixels must match the picture one to one. At a width of 1300 the
    // right piece starts at 1150; what lies between the two ends is not compared.
    QCOMPARE(banner.copy(0, 0, 60, 58), drawn.copy(0, 0, 60, 58));
    QCOMPARE(banner.copy(1300 - 150, 0, 150, 58), drawn.copy(drawn.width() - 150, 0, 150, 58));
  }

  void pageSwitchTableHasNoExitRow() {
    // Exit asks a question instead of showing a page, so position 7 has no entry and callers must
    // expect null.
    QVERIFY(pageSwitchFor(7) == nullptr);
    QVERIFY(pageSwitchFor(0) == nullptr);
    // Each entry carries its own position, which must equal the one it was looked up by.
    for (int p = 1; p <= 6; ++p) QCOMPARE(pageSwitchFor(p)->position, p);
  }
};

// Supplies main() with the application object that widgets need. The .moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(ModesTest)
#include "tst_modes.moc"
