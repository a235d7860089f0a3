// Closing to the tray, the fallback without a notification area, the exit
// confirmation, and the tray icon's menu and clicks as the two kinds of
// notification area report them.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include "app/app_context.h"
#include "app/exit_dialog.h"
#include "app/main_window.h"
#include "app/pictures.h"
#include "app/rules_tab.h"
#include "app/settings_page.h"
#include "app/tray_exit.h"
#include "app/tray_icon.h"
#include "base/inifile.h"
#include "base/text.h"
#include "gui_support.h"
#include "support/tempdir.h"

using namespace fenlio::app;

class TrayExitTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<AppContext> ctx_;
  std::unique_ptr<fenlio::testing::ScriptedPrompter> prompter_;
  std::unique_ptr<MainWindow> window_;
  // The codes the program would have ended with; empty means it goes on. As the recording call
  // returns, a test can still look at the window and icon after an "exit".
  std::vector<int> exits_;
  // Asked through a lambda each time, so a test can take the notification area away and bring it
  // back midway.
  bool trayAvailable_ = true;

  // The icon is installed before the window is shown. A failed QVERIFY in here leaves only this
  // helper, though the test is still marked as failed.
  void installTray() {
    window_->trayIcon()->install(programIcon(), window_->windowTitle());
    window_->show();
    // Waits until the window is really on screen, so that a later close or hide acts on a mapped
    // window.
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }

 private slots:
  void init() {
    ctx_ = std::make_unique<AppContext>();
    prompter_ = std::make_unique<fenlio::testing::ScriptedPrompter>();
    window_ = std::make_unique<MainWindow>(*ctx_, *prompter_);
    exits_.clear();
    trayAvailable_ = true;
    window_->trayExit()->setExitProgram([this](int code) { exits_.push_back(code); });
    // Has to be in place before installTray, or the icon would be judged by the real desktop.
    window_->trayIcon()->setAvailability([this] { return trayAvailable_; });
  }
  // The window was built on *ctx_ and so goes first.
  void cleanup() {
    window_.reset();
    ctx_.reset();
  }

  void closeHidesToTrayAndRunGoesOn() {
    installTray();
    window_->setRunUnderway(true);
    // close() returns false because the close is refused and the window is hidden instead. Even
    // with a run underway nothing is asked, since nothing is being ended.
    QVERIFY(window_->close() == false);
    QVERIFY(!window_->isVisible());
    QVERIFY(prompter_->exitAsked.empty());
    QVERIFY(exits_.empty());
    QVERIFY(window_->runUnderway());
  }

  void withoutTrayCloseAsksToExit() {
    // Set before installing, so the icon never finds a notification area.
    trayAvailable_ = false;
    installTray();
    // "取 消": the window stays where it is.
    prompter_->exitAnswers = {false, true};
    window_->close();
    QVERIFY(window_->isVisible());
    QCOMPARE(prompter_->exitAsked.size(), std::size_t(1));
    QVERIFY(exits_.empty());
    // "确 定": the program ends with status 0.
    window_->close();
    QCOMPARE(prompter_->exitAsked.size(), std::size_t(2));
    QCOMPARE(exits_, std::vector<int>{0});
  }

  // Words typed on either inner tab of the settings are not lost without a
  // question, asked in the exit confirmation itself (one box, with the run's
  // warning when one is under way); "取消", or a save that fails, keeps the
  // program running and its run going, and nothing is saved before the answer.
  void unsavedSettingsAreAskedOfAtExit_data() {
    QTest::addColumn<int>("answer");  // Prompter::SaveAnswer
    QTest::addColumn<bool>("rulesTab");
    QTest::addColumn<bool>("holds");  // the typed settings can be saved
    QTest::addColumn<bool>("runUnderway");
    QTest::addColumn<bool>("ends");
    QTest::addColumn<bool>("saved");
    using A = Prompter::SaveAnswer;
    QTest::newRow("save, rules tab") << int(A::Save) << true << true << false << true << true;
    QTest::newRow("save, first tab") << int(A::Save) << false << true << false << true << true;
    QTest::newRow("save refused") << int(A::Save) << true << false << false << false << false;
    QTest::newRow("do not save") << int(A::Discard) << true << true << false << true << false;
    QTest::newRow("cancel") << int(A::Cancel) << false << true << false << false << false;
    QTest::newRow("during a run: save") << int(A::Save) << true << true << true << true << true;
    QTest::newRow("during a run: save refused") << int(A::Save) << true << false << true << false << false;
    QTest::newRow("during a run: do not save") << int(A::Discard) << false << true << true << true << false;
    QTest::newRow("during a run: cancel") << int(A::Cancel) << true << true << true << false << false;
  }
  void unsavedSettingsAreAskedOfAtExit() {
    QFETCH(int, answer);
    QFETCH(bool, rulesTab);
    QFETCH(bool, holds);
    QFETCH(bool, runUnderway);
    QFETCH(bool, ends);
    QFETCH(bool, saved);
    fenlio::testing::TempDir temp;
    const std::string path = temp.path() + "/options/options.ini";
    ConfigPage* page = window_->configPage();
    page->setOptionsPath(path);
    page->loadSettings();
    page->failurePolicy()->setCurrentIndex(0);
    if (rulesTab) {
      page->rulesTab()->bannedList()->setPlainText(holds ? QStringLiteral("高仿") : QStringLiteral("高仿\n") + QString(6000, QChar(0x5b57)));
    } else {
      page->search(0)->setText(QStringLiteral("包邮"));
    }
    QVERIFY(page->unsaved());
    installTray();
    window_->setRunUnderway(runUnderway);
    bool fileBeforeAnswer = true;
    prompter_->onSaveAsked = [&] { fileBeforeAnswer = QFile::exists(QString::fromStdString(path)); };
    prompter_->saveAnswers = {static_cast<Prompter::SaveAnswer>(answer)};
    window_->trayExit()->confirmExit();
    // One box: the confirmation with the question in it, never two in a row.
    QCOMPARE(prompter_->saveAsked, 1);
    QCOMPARE(prompter_->saveAskedDuringRun, std::vector<bool>{runUnderway});
    QVERIFY(prompter_->exitAsked.empty());
    QVERIFY(!fileBeforeAnswer);
    QCOMPARE(exits_.size(), std::size_t(ends ? 1 : 0));
    QCOMPARE(window_->runUnderway(), runUnderway);  // only the process's end stops a run
    fenlio::IniFile ini;
    const bool written = ini.load(path);
    QCOMPARE(written && (ini.read("WORD_BANNED", "1") == "高仿" || ini.read("REPLACE", "1") == "包邮"), saved);
    QCOMPARE(page->unsaved(), !saved);
    // A refused save says why; a save at exit needs no "已经保存！" of its own.
    QCOMPARE(prompter_->messages.size(), std::size_t(answer == int(Prompter::SaveAnswer::Save) && !saved ? 1 : 0));
  }

  // While the question is open the tray's "退出程序" is still in reach: it
  // brings no second box.
  void aSecondExitRequestWhileAskingIsTheSameQuestion() {
    ConfigPage* page = window_->configPage();
    page->search(0)->setText(QStringLiteral("包邮"));
    installTray();
    prompter_->onSaveAsked = [this] { window_->trayIcon()->menu()->actions().at(1)->trigger(); };
    prompter_->saveAnswers = {Prompter::SaveAnswer::Cancel};
    window_->trayExit()->confirmExit();
    QCOMPARE(prompter_->saveAsked, 1);
    QVERIFY(prompter_->exitAsked.empty());
    QVERIFY(exits_.empty());
    // Once it is answered, the next request asks again.
    prompter_->onSaveAsked = nullptr;
    prompter_->saveAnswers = {Prompter::SaveAnswer::Discard};
    window_->trayExit()->confirmExit();
    QCOMPARE(prompter_->saveAsked, 2);
    QCOMPARE(exits_, std::vector<int>{0});
  }

  void savedSettingsAreNotAskedOf() {
    installTray();
    prompter_->exitAnswers = {true};
    window_->trayExit()->confirmExit();
    QCOMPARE(prompter_->saveAsked, 0);
    QCOMPARE(exits_, std::vector<int>{0});
  }

  // The area is available here but the icon was never installed. Hiding would leave no way back to
  // the window, so the close asks instead.
  void closeBeforeTrayIsInstalledAsksToExit() {
    window_->show();
    prompter_->exitAnswers = {false};
    window_->close();
    QVERIFY(window_->isVisible());
    QCOMPARE(prompter_->exitAsked.size(), std::size_t(1));
  }

  void systemMenuEntries() {
    installTray();
    QMenu* menu = window_->trayIcon()->menu();
    QCOMPARE(menu->title(), QStringLiteral("系统菜单"));
    QCOMPARE(menu->actions().size(), 2);
    QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("显示主窗口"));
    QCOMPARE(menu->actions().at(1)->text(), QStringLiteral("退出程序"));
    QCOMPARE(window_->trayIcon()->icon()->contextMenu(), menu);

    // "显示主窗口" brings a window back that was closed to the tray.
    window_->close();
    QVERIFY(!window_->isVisible());
    menu->actions().at(0)->trigger();
    QVERIFY(window_->isVisible());
    QVERIFY(prompter_->exitAsked.empty());

    // The same entry is triggered twice: a refusal leaves icon and program as they were, a consent
    // records one exit with code 0.
    QAction* exitEntry = menu->actions().at(1);
    prompter_->exitAnswers = {false};
    exitEntry->trigger();
    QVERIFY(exits_.empty());
    QVERIFY(window_->trayIcon()->icon()->isVisible());
    prompter_->exitAnswers = {true};
    exitEntry->trigger();
    QCOMPARE(exits_, std::vector<int>{0});
    // The icon leaves the notification area before the process ends.
    QVERIFY(!window_->trayIcon()->icon()->isVisible());
  }

  // Switching to page 7 brings up the exit question. The logged value is the run state at the time
  // of asking, so it must go back to false once the run is over.
  void confirmationWarnsOnlyDuringRun() {
    window_->switchPage(7);
    window_->setRunUnderway(true);
    window_->switchPage(7);
    window_->setRunUnderway(false);
    window_->switchPage(7);
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    QCOMPARE(prompter_->exitAsked, (std::vector<bool>{false, true, false}));
  }

  // A StatusNotifierItem host (KDE Plasma, XFCE, GNOME with AppIndicator)
  // reports a click as Trigger and never a double click; the classic tray
  // reports DoubleClick. The icon's own signal is driven as the host does.
  void clickOnTheIconBringsTheWindowBack_data() {
    // Carried as an int and cast back to the enum when the signal is emitted.
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("restores");
    QTest::newRow("Trigger (StatusNotifierItem click)") << int(QSystemTrayIcon::Trigger) << true;
    QTest::newRow("DoubleClick (classic tray)") << int(QSystemTrayIcon::DoubleClick) << true;
    QTest::newRow("Context (menu)") << int(QSystemTrayIcon::Context) << false;
    QTest::newRow("MiddleClick") << int(QSystemTrayIcon::MiddleClick) << false;
  }
  void clickOnTheIconBringsTheWindowBack() {
    QFETCH(int, reason);
    QFETCH(bool, restores);
    installTray();
    window_->close();
    QVERIFY(!window_->isVisible());
    emit window_->trayIcon()->icon()->activated(static_cast<QSystemTrayIcon::ActivationReason>(reason));
    // One comparison serves both kinds of row: after Context or MiddleClick the window must still
    // be hidden.
    QCOMPARE(window_->isVisible(), restores);
    QVERIFY(prompter_->exitAsked.empty());
  }

  void minimisedWindowComesBackRestoredMaximisedStaysMaximised() {
    installTray();
    // Hiding keeps the minimised state, so merely showing the window again would bring it back
    // minimised, where the user sees nothing.
    window_->showMinimized();
    window_->hide();
    emit window_->trayIcon()->icon()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(window_->isVisible());
    QVERIFY(!window_->isMinimized());

    // The opposite case: clearing the minimised state must not reset the window to its normal size
    // as well.
    window_->showMaximized();
    window_->close();
    emit window_->trayIcon()->icon()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(window_->isVisible());
    QVERIFY(window_->isMaximized());
  }

  void trayTipIsTheCaption() {
    installTray();
    QCOMPARE(window_->trayIcon()->icon()->toolTip(), QStringLiteral("Fenlio V3.19"));
    QVERIFY(!window_->trayIcon()->icon()->icon().isNull());
  }

  void clipToGbkBytes_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("expected");
    QTest::newRow("short stays") << "Fenlio V3.19" << 127 << "Fenlio V3.19";
    QTest::newRow("ascii cut") << "abcdef" << 4 << "abcd";
    // Each Chinese character is two bytes in GBK: five bytes hold two of them.
    QTest::newRow("never half a character") << "宝贝采集" << 5 << "宝贝";
    // "a" takes 1 byte, "宝" 2 and "b" 1, which fills the limit of 4; "贝" would need 6.
    QTest::newRow("mixed") << "a宝b贝" << 4 << "a宝b";
    QTest::newRow("exact fit") << "宝贝" << 4 << "宝贝";
  }
  void clipToGbkBytes() {
    QFETCH(QString, text);
    QFETCH(int, limit);
    QFETCH(QString, expected);
    // The qualified name is needed because this slot has the same name and would hide the function
    // under test.
    const QString clipped = fenlio::app::clipToGbkBytes(text, static_cast<std::size_t>(limit));
    QCOMPARE(clipped, expected);
    // Measures the result again in GBK bytes, independently of the expected text.
    QVERIFY(fenlio::text::utf8ToGbk(clipped.toStdString()).size() <= static_cast<std::size_t>(limit));
  }

  // 100 characters are 200 bytes in GBK. The 126 left are 63 whole characters; a 64th would make
  // 128.
  void longCaptionTipFitsTheTray() {
    QString caption;
    for (int i = 0; i < 100; ++i) caption += QStringLiteral("宝");
    window_->trayIcon()->install(programIcon(), caption);
    QCOMPARE(fenlio::text::utf8ToGbk(window_->trayIcon()->icon()->toolTip().toStdString()).size(), std::size_t(126));
  }

  // The timer exists with its interval from the start but stays idle until startMemoryTimer is
  // called.
  void memoryTimer() {
    QTimer* timer = window_->trayExit()->memoryTimer();
    QCOMPARE(timer->objectName(), QStringLiteral("内存_优化"));
    QCOMPARE(timer->interval(), 3000);
    QVERIFY(!timer->isActive());
    window_->trayExit()->startMemoryTimer();
    QVERIFY(timer->isActive());
  }

  // Calls the timer's handler directly instead of waiting 3000 ms per step. The icon is added
  // again only on the change from absent to present: the first call finds the area there and does
  // nothing, the second notes its loss, the third adds the icon.
  void iconComesBackWithTheNotificationArea() {
    installTray();
    int readded = 0;
    connect(window_->trayIcon(), &TrayIcon::iconReadded, this, [&] { ++readded; });
    window_->trayExit()->onMemoryTimer();
    QCOMPARE(readded, 0);
    trayAvailable_ = false;
    window_->trayExit()->onMemoryTimer();
    // While the area is gone a close must not hide the window where nobody can reach it.
    QVERIFY(!window_->trayExit()->canHideToTray());
    QCOMPARE(readded, 0);
    trayAvailable_ = true;
    window_->trayExit()->onMemoryTimer();
    QCOMPARE(readded, 1);
    QVERIFY(window_->trayIcon()->icon()->isVisible());
    QVERIFY(window_->trayExit()->canHideToTray());
    // One more call with the area still present must not add it a second time.
    window_->trayExit()->onMemoryTimer();
    QCOMPARE(readded, 1);
  }

  void exitDialogButtons() {
    ExitDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("退出程序？"));
    QCOMPARE(dialog.confirmButton()->text(), QStringLiteral("确 定"));
    QCOMPARE(dialog.cancelButton()->text(), QStringLiteral("取 消"));
    auto* question = dialog.findChild<QLabel*>(QStringLiteral("exitQuestion"));
    QVERIFY(question != nullptr);
    QCOMPARE(question->text(), QStringLiteral("你是否确定退出程序！"));
    auto* picture = dialog.findChild<QLabel*>(QStringLiteral("exitPicture"));
    QVERIFY(picture != nullptr && !picture->pixmap().isNull());

    // exec() blocks, so the click is queued beforehand and delivered once the dialog's own event
    // loop runs.
    QTimer::singleShot(0, dialog.confirmButton(), &QPushButton::click);
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QTimer::singleShot(0, dialog.cancelButton(), &QPushButton::click);
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    // Enter takes the safe answer.
    QTimer::singleShot(0, &dialog, [&] { QTest::keyClick(&dialog, Qt::Key_Return); });
    // Return was sent to the dialog and not to a button, so this shows that the default answer is
    // to cancel.
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
  }

  void exitDialogRunWarning() {
    ExitDialog dialog;
    // A child of a hidden window counts as invisible whatever its own state, so without this the
    // check for the visible warning could not succeed.
    dialog.show();
    QVERIFY(!dialog.warningLabel()->isVisible());
    dialog.setRunUnderway(true);
    QVERIFY(dialog.warningLabel()->isVisible());
    QVERIFY(dialog.warningLabel()->text().contains(QStringLiteral("数据包")));
    // The warning must also go away again, as a run can end while the same dialog lives on.
    dialog.setRunUnderway(false);
    QVERIFY(!dialog.warningLabel()->isVisible());
  }

  // The box the seller answers with unsaved settings: the exit question, the
  // run's warning and "配置已修改，是否保存？" together, each button one answer.
  void exitBoxWithUnsavedSettings_data() {
    QTest::addColumn<QString>("press");
    QTest::addColumn<int>("answer");  // Prompter::SaveAnswer
    using A = Prompter::SaveAnswer;
    QTest::newRow("保存") << "save" << int(A::Save);
    QTest::newRow("不保存") << "discard" << int(A::Discard);
    QTest::newRow("取消") << "cancel" << int(A::Cancel);
    QTest::newRow("Enter") << "enter" << int(A::Cancel);
    QTest::newRow("Escape") << "escape" << int(A::Cancel);
  }
  void exitBoxWithUnsavedSettings() {
    QFETCH(QString, press);
    QFETCH(int, answer);
    bool looked = false;
    QTimer::singleShot(0, this, [&] {
      auto* box = qobject_cast<ExitDialog*>(QApplication::activeModalWidget());
      QVERIFY(box != nullptr);
      QCOMPARE(box->windowTitle(), QStringLiteral("退出程序？"));
      QVERIFY(box->warningLabel()->isVisible());
      QVERIFY(box->unsavedLabel()->isVisible());
      QCOMPARE(box->unsavedLabel()->text(), QStringLiteral("配置已修改，是否保存？"));
      QVERIFY(!box->confirmButton()->isVisible());
      QCOMPARE(box->saveButton()->text(), QStringLiteral("保存"));
      QCOMPARE(box->discardButton()->text(), QStringLiteral("不保存"));
      QCOMPARE(box->cancelButton()->text(), QStringLiteral("取消"));
      looked = true;
      if (press == "save") box->saveButton()->click();
      if (press == "discard") box->discardButton()->click();
      if (press == "cancel") box->cancelButton()->click();
      if (press == "enter") QTest::keyClick(box, Qt::Key_Return);
      if (press == "escape") QTest::keyClick(box, Qt::Key_Escape);
      if (box->isVisible()) box->reject();  // a failed look must not hang the test
    });
    Prompter real;
    const Prompter::SaveAnswer got = real.askSave(window_.get(), true);
    QVERIFY(looked);
    QCOMPARE(int(got), answer);
  }
};

QTEST_MAIN(TrayExitTest)
#include "tst_tray_exit.moc"
