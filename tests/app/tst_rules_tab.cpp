// The inner tab "价格与文字规则": the tier table checked on entry, the lists,
// saving with the rest of the page and loading back, and the live preview.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <filesystem>

#include "app/finished_window.h"
#include "app/problem_line.h"
#include "app/rules_tab.h"
#include "app/settings_page.h"
#include "base/inifile.h"
#include "base/settings.h"
#include "gui_support.h"
#include "itemlist/itemlist.h"
#include "support/tempdir.h"

using namespace fenlio::app;

class RulesTabTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<fenlio::testing::TempDir> temp_;
  std::unique_ptr<fenlio::Settings> settings_;
  std::unique_ptr<fenlio::testing::ScriptedPrompter> prompter_;
  std::unique_ptr<ConfigPage> page_;
  // The page is given a pointer to this list, so cleanup() drops the page while the list still
  // exists.
  fenlio::ItemList list_;
  std::string path_;
  // Not owned: it belongs to page_, is fetched again in init() and must not be used once the page
  // is gone.
  RulesTab* tab_ = nullptr;

  // Types into a tier cell as a user's edit would arrive.
  void setCell(int row, int column, const QString& text) { tab_->tierTable()->item(row, column)->setText(text); }
  // The new row is the last one. Its cells are filled from left to right and each counts as an
  // edit, so half-filled tiers are checked on the way and only the state after the fourth cell
  // matters.
  void addTier(const QString& from, const QString& to, const QString& mul, const QString& add) {
    QTest::mouseClick(tab_->addTierButton(), Qt::LeftButton);
    const int row = tab_->tierTable()->rowCount() - 1;
    const QString cells[] = {from, to, mul, add};
    for (int c = 0; c < 4; ++c) setCell(row, c, cells[c]);
  }
  bool rowMarked(int row) const {
    // An item that was never given a background has a brush without a style, so the style
    // separates a marked row from a plain one. Only the first column is looked at.
    return tab_->tierTable()->item(row, 0)->background().color() != QColor() &&
           tab_->tierTable()->item(row, 0)->background().style() != Qt::NoBrush;
  }
  QString previewCell(int row, int column) const {
    const QTableWidgetItem* item = tab_->previewTable()->item(row, column);
    return item == nullptr ? QString() : item->text();
  }

 private slots:
  void init() {
    temp_ = std::make_unique<fenlio::testing::TempDir>();
    settings_ = std::make_unique<fenlio::Settings>();
    prompter_ = std::make_unique<fenlio::testing::ScriptedPrompter>();
    page_ = std::make_unique<ConfigPage>(*settings_, *prompter_);
    path_ = temp_->path() + "/options/options.ini";
    page_->setOptionsPath(path_);
    page_->failurePolicy()->setCurrentIndex(0);  // saving needs one
    // Qt Test uses one object for all tests, so rows from an earlier test would still be in the
    // list.
    list_.removeAll();
    page_->setPreviewList(&list_);
    page_->show();
    tab_ = page_->rulesTab();
    // The tab has to be in front, or its widgets would not be visible and could not be clicked as
    // a user would.
    page_->findChild<QTabWidget*>()->setCurrentWidget(tab_);
    QVERIFY(tab_->isVisible());
  }
  void cleanup() {
    page_.reset();
    temp_.reset();
  }

  void theTabSitsBesideTheCopySettings() {
    auto* inner = page_->findChild<QTabWidget*>();
    QCOMPARE(inner->count(), 2);
    QCOMPARE(inner->tabText(0), QStringLiteral("宝贝采集设置"));
    QCOMPARE(inner->tabText(1), QStringLiteral("价格与文字规则"));
  }

  void tierEditsReachTheWorkingCopyAndTheRuleDisablesThePercentage() {
    QVERIFY(page_->price()->isEnabled());
    tab_->onBox()->setChecked(true);
    QVERIFY(!page_->price()->isEnabled());
    addTier("0", "50", "2", "5");
    addTier("50", "", "1.5", "-1");
    // Each tier is written as from-to:*factor, then the signed amount, with ";" between tiers. An
    // empty upper limit stays empty, as in "50-". Both tiers name 50 without clashing, since one
    // ends where the next begins.
    QCOMPARE(settings_->page().rules.tiers, std::string("0-50:*2+5;50-:*1.5-1"));
    QVERIFY(settings_->page().rules.priceRuleOn);
    // Removing the current row takes its tier away.
    tab_->tierTable()->setCurrentCell(0, 0);
    // The button removes the current row, which is why a cell in row 0 was made current first.
    QTest::mouseClick(tab_->removeTierButton(), Qt::LeftButton);
    QCOMPARE(settings_->page().rules.tiers, std::string("50-:*1.5-1"));
    tab_->onBox()->setChecked(false);
    QVERIFY(page_->price()->isEnabled());
  }

  void aBadTierIsMarkedKeepsTheLastGoodRulesAndCannotBeSaved() {
    addTier("0", "50", "2", "");
    QVERIFY(!rowMarked(0));
    addTier("40", "60", "1", "");  // overlaps the first
    QVERIFY(rowMarked(1));
    QVERIFY(!rowMarked(0));
    QVERIFY(!tab_->problems().isEmpty());
    QCOMPARE(settings_->page().rules.tiers, std::string("0-50:*2"));  // the last good one stays in force
    tab_->ending()->setText(QStringLiteral("9x"));
    QVERIFY(!tab_->ending()->toolTip().isEmpty());

    QTest::mouseClick(page_->saveButton(), Qt::LeftButton);
    QCOMPARE(prompter_->messages.size(), std::size_t(1));
    QVERIFY(prompter_->messages[0].text.contains(QStringLiteral("两页设置都没有保存")));
    QVERIFY(prompter_->messages[0].text.contains(QStringLiteral("价格与文字规则：")));
    QVERIFY(prompter_->messages[0].text.contains(QStringLiteral("9x")));
    QVERIFY(!std::filesystem::exists(path_));

    // Mended, both marks go and saving works.
    setCell(1, 0, QStringLiteral("50"));
    tab_->ending()->setText(QStringLiteral("99"));
    QVERIFY(!rowMarked(1));
    QVERIFY(tab_->ending()->toolTip().isEmpty());
    QVERIFY(tab_->problems().isEmpty());
    QTest::mouseClick(page_->saveButton(), Qt::LeftButton);
    QCOMPARE(prompter_->messages.back().text, QStringLiteral("已经保存！"));
  }

  // A row left empty is marked and keeps the page from being saved, rather
  // than being dropped from the file without a word.
  void anEmptyTierRowIsMarked() {
    addTier("0", "50", "2", "");
    QTest::mouseClick(tab_->addTierButton(), Qt::LeftButton);
    QVERIFY(rowMarked(1));
    QVERIFY(!rowMarked(0));
    QVERIFY(tab_->problems().join('\n').contains(QStringLiteral("第 2 行是空的")));
    QTest::mouseClick(page_->saveButton(), Qt::LeftButton);
    QVERIFY(!std::filesystem::exists(path_));
    tab_->tierTable()->setCurrentCell(1, 0);
    QTest::mouseClick(tab_->removeTierButton(), Qt::LeftButton);
    QVERIFY(tab_->problems().isEmpty());
  }

  void listLinesAreChecked() {
    tab_->replaceList()->setPlainText(QStringLiteral("旧词=>新词\n没有箭头"));
    QVERIFY(!tab_->problems().isEmpty());
    // The second line has no "=>", and the tooltip quotes it so that the user can find it.
    QVERIFY(tab_->replaceList()->toolTip().contains(QStringLiteral("没有箭头")));
    tab_->replaceList()->setPlainText(QStringLiteral("旧词=>新词\n\nQQ=>"));
    // The blank line is skipped, and an empty right side is allowed: "QQ=>" replaces the word with
    // nothing. Three lines therefore give two pairs.
    QVERIFY(tab_->problems().isEmpty());
    const auto pairs = settings_->page().rules.replacements;
    QCOMPARE(pairs.size(), std::size_t(2));
    QCOMPARE(pairs[1].first, std::string("QQ"));
    QCOMPARE(pairs[1].second, std::string(""));
    QStringList many;
    // The 600 words are all different and none is blank, so it is their number that the box
    // objects to.
    for (int i = 0; i < 600; ++i) many << QStringLiteral("词%1").arg(i);
    tab_->bannedList()->setPlainText(many.join(QLatin1Char('\n')));
    QVERIFY(!tab_->bannedList()->toolTip().isEmpty());
  }

  // An entry the settings file could not read back whole is refused as it
  // is typed and at save, naming its list and line; one that fits is read
  // back exactly as typed.
  void entriesPastTheFileLimitAreRefused_data() {
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("named");  // empty: the entry fits
    const QChar han(0x5b57);             // two bytes in GBK
    QTest::newRow("at the limit") << "banned" << QStringLiteral("短\n") + QString(10239, QLatin1Char('a')) << "";
    QTest::newRow("one byte over") << "banned" << QStringLiteral("短\n") + QString(10240, QLatin1Char('a'))
                                   << QStringLiteral("屏蔽第 2 行太长");
    QTest::newRow("Chinese over") << "delete" << QString(5120, han) << QStringLiteral("删除第 1 行太长");
    QTest::newRow("new word of a pair") << "replace" << QStringLiteral("旧=>") + QString(5200, han)
                                        << QStringLiteral("替换第 1 行太长");
    QTest::newRow("two halves that fit") << "replace" << QString(5000, han) + QStringLiteral("=>") + QString(5000, han)
                                         << "";
  }
  void entriesPastTheFileLimitAreRefused() {
    QFETCH(QString, list);
    QFETCH(QString, text);
    QFETCH(QString, named);
    QPlainTextEdit* box = list == "banned"   ? tab_->bannedList()
                          : list == "delete" ? tab_->deleteList()
                                             : tab_->replaceList();
    box->setPlainText(text);
    QTest::mouseClick(tab_->saveButton(), Qt::LeftButton);
    QCOMPARE(prompter_->messages.size(), std::size_t(1));
    if (!named.isEmpty()) {
      QVERIFY(tab_->problems().join('\n').contains(named));
      QVERIFY(tab_->problemLine()->isVisible());
      QVERIFY(tab_->problemLine()->toPlainText().contains(named));
      QVERIFY(!box->toolTip().isEmpty());
      QVERIFY(prompter_->messages[0].text.contains(named));
      QVERIFY(!std::filesystem::exists(path_));
      return;
    }
    QVERIFY(tab_->problems().isEmpty());
    QCOMPARE(prompter_->messages[0].text, QStringLiteral("已经保存！"));
    fenlio::Settings again;
    ConfigPage other(again, *prompter_);
    other.setOptionsPath(path_);
    other.loadSettings();
    QPlainTextEdit* back = list == "banned" ? other.rulesTab()->bannedList() : other.rulesTab()->replaceList();
    QCOMPARE(back->toPlainText(), text);
  }

  // A pasted number or a long word in a field: the red line wraps and
  // scrolls, the page does not grow, and it goes once the field is mended.
  void aLongFaultDoesNotWidenThePage() {
    const QSize before = page_->minimumSizeHint();
    tab_->minimum()->setText(QStringLiteral("9x") + QString(30000, QLatin1Char('9')));
    tab_->deleteList()->setPlainText(QString(12000, QLatin1Char('w')));
    QApplication::processEvents();
    QVERIFY(tab_->problemLine()->isVisible());
    QCOMPARE(page_->minimumSizeHint().width(), before.width());
    QVERIFY(page_->minimumSizeHint().height() <= before.height() + 80);
    QVERIFY(tab_->minimum()->toolTip().size() <= 220);
    tab_->minimum()->clear();
    tab_->deleteList()->clear();
    QVERIFY(!tab_->problemLine()->isVisible());
  }

  // A long quoted entry is shortened so that the reason after it is read.
  void problemsAreShownShort_data() {
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("shown");
    const QString word(5000, QChar(0x9ad8));
    QTest::newRow("short") << QStringLiteral("第 1 条“QQ”含有“=>”") << QStringLiteral("第 1 条“QQ”含有“=>”");
    QTest::newRow("long word")
        << QStringLiteral("第 1 条“%1”含有无法保存的字符“?”").arg(word)
        << QStringLiteral("第 1 条“%1……”含有无法保存的字符“?”").arg(QString(kShownQuoteLength, QChar(0x9ad8)));
    QTest::newRow("unclosed quote") << QStringLiteral("“") + QString(300, QLatin1Char('9'))
                                    << QStringLiteral("“") + QString(kShownProblemLength - 1, QLatin1Char('9')) +
                                           QStringLiteral("……");
  }
  void problemsAreShownShort() {
    QFETCH(QString, problem);
    QFETCH(QString, shown);
    QCOMPARE(shortProblem(problem), shown);
  }

  void saveAndLoadRoundTrip() {
    tab_->onBox()->setChecked(true);
    addTier("0", "50", "2", "5");
    // The prices from 50 to 200 belong to no tier; such a gap is valid.
    addTier("200", "", "1.1", "");
    tab_->ending()->setText(QStringLiteral("99"));
    tab_->decimals()->setText(QStringLiteral("2"));
    tab_->minimum()->setText(QStringLiteral("9.9"));
    tab_->replaceList()->setPlainText(QStringLiteral("春装=>秋装\nQQ=>"));
    tab_->deleteList()->setPlainText(QStringLiteral("包邮"));
    tab_->bannedList()->setPlainText(QStringLiteral("高仿\nA货"));
    QTest::mouseClick(page_->saveButton(), Qt::LeftButton);
    QCOMPARE(prompter_->messages.back().text, QStringLiteral("已经保存！"));
    fenlio::IniFile ini;
    QVERIFY(ini.load(path_));
    QCOMPARE(ini.read("PRICE_RULE", "tiers"), std::string("0-50:*2+5;200-:*1.1"));
    // Each word has a numbered key starting at 1, so "2" is the second line of the box.
    QCOMPARE(ini.read("WORD_BANNED", "2"), std::string("A货"));

    // New settings and a second page, so whatever they show can only have come from the file.
    fenlio::Settings again;
    ConfigPage other(again, *prompter_);
    other.setOptionsPath(path_);
    other.loadSettings();
    RulesTab* back = other.rulesTab();
    QVERIFY(back->onBox()->isChecked());
    QVERIFY(!other.price()->isEnabled());
    QCOMPARE(back->tierTable()->rowCount(), 2);
    // Typed as "5", the amount comes back with its sign.
    QCOMPARE(back->tierTable()->item(0, 3)->text(), QStringLiteral("+5"));
    QCOMPARE(back->tierTable()->item(1, 1)->text(), QString());
    QCOMPARE(back->ending()->text(), QStringLiteral("99"));
    QCOMPARE(back->minimum()->text(), QStringLiteral("9.9"));
    QCOMPARE(back->replaceList()->toPlainText(), QStringLiteral("春装=>秋装\nQQ=>"));
    // Comparing the whole rule sets also covers the fields not checked one by one, such as the
    // deleted words.
    QVERIFY(back->rules() == settings_->page().rules);
    QVERIFY(again.page().rules == settings_->page().rules);
  }

  void previewFollowsTheEditsWithoutARequest() {
    list_.appendRow("春装连衣裙", "35.00", "http://a/1", "111");
    list_.appendRow("高仿手表", "88", "http://a/2", "222");
    list_.appendRow("单品", "", "http://a/3", "333");
    tab_->onBox()->setChecked(true);
    addTier("0", "50", "2", "5");
    QCOMPARE(tab_->previewTable()->rowCount(), 3);
    QCOMPARE(previewCell(0, 0), QStringLiteral("111"));
    QCOMPARE(previewCell(0, 2), QStringLiteral("75"));
    tab_->ending()->setText(QStringLiteral("99"));
    QCOMPARE(previewCell(0, 2), QStringLiteral("75.99"));
    QCOMPARE(previewCell(1, 2), QStringLiteral("88"));  // in no tier
    tab_->replaceList()->setPlainText(QStringLiteral("春装=>秋装"));
    QCOMPARE(previewCell(0, 4), QStringLiteral("秋装连衣裙"));
    tab_->bannedList()->setPlainText(QStringLiteral("高仿"));
    QCOMPARE(previewCell(1, 2), QStringLiteral("-"));
    QCOMPARE(previewCell(1, 4), QStringLiteral("屏蔽：高仿"));
    // The copy settings' own pair shows too, before the word rules.
    page_->search(0)->setText(QStringLiteral("连衣裙"));
    page_->replacement(0)->setText(QStringLiteral("长裙"));
    QCOMPARE(previewCell(0, 4), QStringLiteral("秋装长裙"));
    // A row from its own item page has no listed price: priced at the run.
    QCOMPARE(previewCell(2, 2), QStringLiteral("生成时计算"));
    QVERIFY(tab_->previewTable()->item(2, 2)->toolTip().contains(QStringLiteral("网关返回的价格")));
  }

  // Keys typed in a burst: the check and the preview wait for the typing to
  // pause, and then show what was typed.
  void aBurstOfTypingIsCheckedWhenItPauses() {
    list_.appendRow("Replica watch", "88", "http://a/1", "111");
    list_.appendRow("Summer dress", "35.00", "http://a/2", "222");
    QPlainTextEdit* banned = tab_->bannedList();
    banned->setPlainText(QStringLiteral("高仿\n") + QString(10230, QLatin1Char('w')));
    QVERIFY(tab_->problems().isEmpty());
    banned->setFocus();
    banned->moveCursor(QTextCursor::End);
    QTest::keyClicks(banned, QStringLiteral("wwwwwwwwwwww"));  // 10,242 bytes: past the limit
    QTRY_VERIFY(tab_->problemLine()->isVisible());
    QVERIFY2(tab_->problemLine()->toPlainText().contains(QStringLiteral("屏蔽第 2 行太长：10242 字节")),
             qUtf8Printable(tab_->problemLine()->toPlainText()));
    QVERIFY(!banned->toolTip().isEmpty());
    // Mended with keys again: the red line goes.
    for (int i = 0; i < 3; ++i) QTest::keyClick(banned, Qt::Key_Backspace);
    QTRY_VERIFY(!tab_->problemLine()->isVisible());
    QVERIFY(tab_->problems().isEmpty());
    QVERIFY(banned->toolTip().isEmpty());
    // A word typed on a line of its own: the preview bans the row that has it.
    QTest::keyClick(banned, Qt::Key_Return);
    QTest::keyClicks(banned, QStringLiteral("Replica"));
    QTRY_COMPARE(previewCell(0, 4), QStringLiteral("屏蔽：Replica"));
    QCOMPARE(previewCell(1, 4), QStringLiteral("Summer dress"));
    QCOMPARE(settings_->page().rules.banned.back(), std::string("Replica"));
  }

  // Saving or starting a run before the typing paused sees every key: the
  // refusal of an entry just typed past the limit, and the working copy a run
  // reads equal to what is saved after an edit taken back.
  void aSaveOrARunRightAfterTypingSeesEveryKey() {
    QPlainTextEdit* deletions = tab_->deleteList();
    deletions->setPlainText(QString(10236, QLatin1Char('w')));
    deletions->moveCursor(QTextCursor::End);
    QTest::keyClicks(deletions, QStringLiteral("wwww"));  // 10,240 bytes: one past the limit
    QTest::mouseClick(tab_->saveButton(), Qt::LeftButton);
    QCOMPARE(prompter_->messages.size(), std::size_t(1));
    QVERIFY2(prompter_->messages[0].text.contains(QStringLiteral("删除第 1 行太长")),
             qUtf8Printable(prompter_->messages[0].text));
    QVERIFY(!std::filesystem::exists(path_));
    QVERIFY(tab_->problemLine()->isVisible());

    deletions->clear();
    page_->search(0)->setText(QStringLiteral("QQ"));
    QTest::mouseClick(tab_->saveButton(), Qt::LeftButton);
    QCOMPARE(prompter_->messages.back().text, QStringLiteral("已经保存！"));
    page_->search(0)->setFocus();
    page_->search(0)->end(false);
    QTest::keyClick(page_->search(0), Qt::Key_X);
    QTRY_COMPARE(settings_->page().search[0], std::string("QQx"));
    QTest::keyClick(page_->search(0), Qt::Key_Backspace);
    QVERIFY(page_->saveBeforeRun());
    QVERIFY(prompter_->confirmAsked.empty());  // nothing unsaved to ask about
    QCOMPARE(settings_->page().search[0], std::string("QQ"));
  }

  void theFinishedWindowCountsBannedItemsApart() {
    RunTotals totals;
    totals.total = 5;
    totals.copied = 3;
    totals.failed = 2;
    // The failed count includes the banned items, so 2 failed with 2 banned leaves 0 real failures
    // for the label.
    totals.banned = 2;
    FinishedWindow w(totals, QStringLiteral("http://help.example/f"), {});
    w.show();
    QCOMPARE(w.failedLabel()->text(), QStringLiteral("下载失败： 0"));
    QCOMPARE(w.bannedLabel()->text(), QStringLiteral("屏蔽：2"));
    QVERIFY(w.bannedLabel()->isVisible());
    QVERIFY(!w.helpButton()->isVisible());  // nothing failed that the help page explains
    // The same 2 failures now count as real ones, so the help button appears and the label for
    // banned items is hidden.
    totals.banned = 0;
    FinishedWindow none(totals, QStringLiteral("http://help.example/f"), {});
    none.show();
    QVERIFY(!none.bannedLabel()->isVisible());
    QVERIFY(none.helpButton()->isVisible());
  }
};

QTEST_MAIN(RulesTabTest)
#include "tst_rules_tab.moc"
