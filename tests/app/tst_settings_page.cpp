// The configuration page: loading into its controls, edits reaching the
// working copy at once, and "保存配置" with its three outcomes.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "app/settings_page.h"
#include "base/filesys.h"
#include "base/inifile.h"
#include "base/settings.h"
#include "base/text.h"
#include "gui_support.h"
#include "app/shown_path.h"
#include "support/tempdir.h"

using namespace fenlio::app;
using fenlio::testing::readFile;
using fenlio::testing::writeFile;

// Drives a real ConfigPage through its widgets and compares the places a setting can live: the
// controls, the working copy and applied values in Settings, and the ini file on disk. Before each
// test, init() builds a fresh page over a new temporary folder without an options file, so a test
// that needs one calls writeOptions() before loadSettings(). stored() parses the file anew on each
// call and so shows what reached the disk, not what the page remembers. Messages collect in the
// scripted prompter for the whole test, so a count also includes those that loading brought.
class SettingsPageTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<fenlio::testing::TempDir> temp_;
  std::unique_ptr<fenlio::Settings> settings_;
  std::unique_ptr<fenlio::testing::ScriptedPrompter> prompter_;
  std::unique_ptr<ConfigPage> page_;
  std::string path_;

  // Test text is UTF-8 in the source, while the options file is GBK, hence the conversion. The
  // folder is made first because init() only composes the path and creates nothing there.
  void writeOptions(const std::string& utf8) {
    fenlio::files::makeDirectories(temp_->path() + "/options");
    writeFile(path_, fenlio::text::utf8ToGbk(utf8));
  }
  // The result is a plain string, so this suits comparing values. A test that must prove a key
  // absent asks IniFile::value() instead, whose result has has_value().
  std::string stored(const char* section, const char* key) {
    fenlio::IniFile ini;
    ini.load(path_);
    return ini.read(section, key);
  }

 private slots:
  void init() {
    temp_ = std::make_unique<fenlio::testing::TempDir>();
    settings_ = std::make_unique<fenlio::Settings>();
    prompter_ = std::make_unique<fenlio::testing::ScriptedPrompter>();
    page_ = std::make_unique<ConfigPage>(*settings_, *prompter_);
    path_ = temp_->path() + "/options/options.ini";
    page_->setOptionsPath(path_);
    page_->show();
  }
  void cleanup() {
    // The page works on the Settings and the prompter it was built with, and the next init()
    // replaces both. It has to be gone by then, or it would refer to destroyed objects.
    page_.reset();
    temp_.reset();
  }

  void loadShowsTheFileInTheControls() {
    writeOptions(
        "[DL_PIC]\r\ndownload=真\r\ntaobao_only=1\r\nfall=2\r\n"
        "[PR_INFO]\r\np_type=假\r\nn_type=真\r\nprice=120\r\nprice_num=2\r\nnum=7\r\n"
        "[REPLACE]\r\n1=QQ\r\n2=手机\r\n3=C\r\nto1=a\r\nto3=b\r\nto2=c\r\n"
        "[SAVE]\r\ntype=4\r\n");
    page_->loadSettings();
    QVERIFY(page_->downloadPictures()->isChecked());
    QVERIFY(!page_->taobaoOnly()->isChecked());  // "1" is not "真"
    QVERIFY(page_->taobaoOnly()->isEnabled());
    // "fall" counts from 1 and the drop-down from 0: fall=2 selects the second entry, just as
    // saving index 0 writes "1" in saveWritesTheControls().
    QCOMPARE(page_->failurePolicy()->currentText(), QStringLiteral("删除图片"));
    QVERIFY(!page_->priceAdjust()->isChecked());
    QVERIFY(page_->unifiedStock()->isChecked());
    QCOMPARE(page_->price()->text(), QStringLiteral("120"));
    QCOMPARE(page_->priceDigits()->text(), QStringLiteral("2"));
    QCOMPARE(page_->stock()->text(), QStringLiteral("7"));
    // The second pair's replacement is stored under to3, the third's under to2.
    const QStringList search = {"QQ", "手机", "C"}, replace = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i) {
      QCOMPARE(page_->search(i)->text(), search[i]);
      QCOMPARE(page_->replacement(i)->text(), replace[i]);
    }
    QVERIFY(page_->layout4()->isChecked());
    QVERIFY(!page_->layout5()->isChecked());
    // Loading also applies the failure policy and the layout; neither waits for a save when it
    // comes from the file.
    QCOMPARE(settings_->pictureFailurePolicy(), 2);
    QCOMPARE(settings_->packageLayout(), 4);
    // The working copy is what the page shows.
    QCOMPARE(settings_->page().search[1], std::string("手机"));
  }

  void missingFileGivesDefaults() {
    page_->loadSettings();
    for (QCheckBox* c : {page_->downloadPictures(), page_->taobaoOnly(), page_->priceAdjust(), page_->unifiedStock()})
      QVERIFY(!c->isChecked());
    // With no file the download box is off, and this box can be used only while that one is on.
    QVERIFY(!page_->taobaoOnly()->isEnabled());
    QCOMPARE(page_->failurePolicy()->currentText(), QStringLiteral("重新下载 仍失败删除"));
    QCOMPARE(page_->price()->text(), QString());
    QCOMPARE(page_->stock()->text(), QString());
    QVERIFY(page_->layout5()->isChecked());
    // The applied values get defaults as well, policy 3 and layout 5, so code that reads Settings
    // need not know whether a file existed.
    QCOMPARE(settings_->pictureFailurePolicy(), 3);
    QCOMPARE(settings_->packageLayout(), 5);
    // A missing file is an ordinary first start and brings no message, unlike a path that exists
    // but cannot be read.
    QVERIFY(prompter_->messages.empty());
    QVERIFY(!fenlio::files::exists(path_));  // loading never writes
  }

  void unreadableFileIsSaidAndShowsTheDefaults() {
    // A folder where the file should be cannot be read: the page says so
    // and shows the defaults.
    fenlio::files::makeDirectories(path_);
    page_->loadSettings();
    QCOMPARE(prompter_->messages.size(), std::size_t(1));
    QVERIFY(prompter_->messages[0].text.contains(fenlio::app::shownPath(path_)));
    QVERIFY(page_->layout5()->isChecked());
    // The folder is still there: loading did not replace what it could not read.
    QVERIFY(fenlio::files::isDirectory(path_));
  }

  void aFileWithoutSettingsIsSaid() {
    // Data of another kind reads, but holds not one setting: said, not
    // passed off as the user's settings.
    fenlio::files::makeDirectories(temp_->path() + "/options");
    // The length is given because the data contains zero bytes. Built from the literal alone, the
    // string would end before the first of them, at 8 bytes instead of 16.
    writeFile(path_, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    page_->loadSettings();
    QCOMPARE(prompter_->messages.size(), std::size_t(1));
    QVERIFY(prompter_->messages[0].text.startsWith(QStringLiteral("配置文件中没有任何设置：")));
    QVERIFY(prompter_->messages[0].text.contains(fenlio::app::shownPath(path_)));
    QVERIFY(page_->layout5()->isChecked());
  }

  void unknownFallLeavesTheDropDownAsDesigned() {
    writeOptions("[DL_PIC]\r\nfall=7\r\n");
    page_->loadSettings();
    // An unknown number is treated differently from a missing one: fall=7 selects nothing and
    // applies policy 0, while an absent key gives policy 3. Index -1 is also the state in which
    // saving asks for a choice.
    QCOMPARE(page_->failurePolicy()->currentIndex(), -1);
    QCOMPARE(settings_->pictureFailurePolicy(), 0);
  }

  void saveWritesTheControls() {
    page_->loadSettings();
    page_->downloadPictures()->setChecked(true);
    page_->taobaoOnly()->setChecked(true);
    page_->failurePolicy()->setCurrentIndex(0);
    page_->priceAdjust()->setChecked(true);
    page_->price()->setText("120");
    page_->priceDigits()->setText("1");
    // The unified stock box stays off in this test, so the text passes. With the box on, the stock
    // field can stop a save, as the "-5" row of the refusal test shows.
    page_->stock()->setText("abc");  // saved as typed, never validated
    const char* search[3] = {"S1", "A", "C"};
    const char* replace[3] = {"R1", "B", "D"};
    for (int i = 0; i < 3; ++i) {
      page_->search(i)->setText(search[i]);
      page_->replacement(i)->setText(replace[i]);
    }
    page_->layout4()->setChecked(true);
    // A real click, so the button's connection is tested too; the later tests call saveSettings()
    // directly.
    QTest::mouseClick(page_->saveButton(), Qt::LeftButton);

    QCOMPARE(prompter_->messages.size(), std::size_t(1));
    QCOMPARE(prompter_->messages[0].title, QStringLiteral("提示"));
    QCOMPARE(prompter_->messages[0].text, QStringLiteral("已经保存！"));
    QCOMPARE(stored("DL_PIC", "download"), std::string("真"));
    QCOMPARE(stored("DL_PIC", "taobao_only"), std::string("真"));
    QCOMPARE(stored("PR_INFO", "p_type"), std::string("真"));
    // A box that is off is written as "假", not left out of the file.
    QCOMPARE(stored("PR_INFO", "n_type"), std::string("假"));
    QCOMPARE(stored("DL_PIC", "fall"), std::string("1"));
    QCOMPARE(stored("PR_INFO", "price"), std::string("120"));
    QCOMPARE(stored("PR_INFO", "price_num"), std::string("1"));
    QCOMPARE(stored("PR_INFO", "num"), std::string("abc"));
    // The replacement keys of the last two pairs are crossed. Row 1 (A to B) is stored as 2=A and
    // to3=B, row 2 (C to D) as 3=C and to2=D. Both loading and saving must keep this, or existing
    // files would swap the two replacements.
    QCOMPARE(stored("REPLACE", "2"), std::string("A"));
    QCOMPARE(stored("REPLACE", "to3"), std::string("B"));
    QCOMPARE(stored("REPLACE", "3"), std::string("C"));
    QCOMPARE(stored("REPLACE", "to2"), std::string("D"));
    QCOMPARE(stored("SAVE", "type"), std::string("4"));
    // Index 0 becomes policy 1. The save moves the choice from the working copy into the applied
    // value.
    QCOMPARE(settings_->pictureFailurePolicy(), 1);
    QCOMPARE(settings_->packageLayout(), 4);
    // The file is GBK on disk.
    QVERIFY(readFile(path_).find(fenlio::text::utf8ToGbk("真")) != std::string::npos);

    // A fresh page loading the file shows the same.
    fenlio::Settings again;
    // It has its own Settings, so what it shows can only have come from the file.
    ConfigPage other(again, *prompter_);
    other.setOptionsPath(path_);
    other.loadSettings();
    for (int i = 0; i < 3; ++i) {
      QCOMPARE(other.search(i)->text(), QString(search[i]));
      QCOMPARE(other.replacement(i)->text(), QString(replace[i]));
    }
    QCOMPARE(other.stock()->text(), QStringLiteral("abc"));
  }

  // A save without a failure policy stops part way: the check boxes are already in the file, while
  // the price, the policy and the layout are not. The price is edited first so that its absence
  // means something.
  void emptyDropDownWritesOnlyTheCheckBoxes() {
    page_->loadSettings();
    page_->downloadPictures()->setChecked(true);
    page_->price()->setText("150");
    page_->failurePolicy()->setCurrentIndex(-1);
    page_->saveSettings();
    QCOMPARE(prompter_->messages.size(), std::size_t(1));
    QCOMPARE(prompter_->messages[0].title, QStringLiteral("信息："));
    QCOMPARE(prompter_->messages[0].text, QStringLiteral("请设置图片下载失败处理方式"));
    QCOMPARE(stored("DL_PIC", "download"), std::string("真"));
    fenlio::IniFile ini;
    ini.load(path_);
    QVERIFY(!ini.value("PR_INFO", "price").has_value());
    QVERIFY(!ini.value("DL_PIC", "fall").has_value());
    QVERIFY(!ini.value("SAVE", "type").has_value());
    // The policy applied by loading stays in force, since the save never got as far as replacing
    // it.
    QCOMPARE(settings_->pictureFailurePolicy(), 3);
  }

  void failedWriteIsReportedNotConfirmed() {
    // A file where the options folder should be: nothing can be written below it.
    writeFile(temp_->path() + "/blocked", "x");
    const std::string blocked = temp_->path() + "/blocked/options/options.ini";
    page_->setOptionsPath(blocked);
    page_->loadSettings();  // says it cannot read the file
    // Loading has already left a message, so the save is measured against this count and not
    // against zero.
    const std::size_t before = prompter_->messages.size();
    page_->saveSettings();
    QCOMPARE(prompter_->messages.size(), before + 1);
    QVERIFY(prompter_->messages.back().text != QStringLiteral("已经保存！"));
    QVERIFY2(prompter_->messages.back().text.contains(fenlio::app::shownPath(blocked)),
             qPrintable(prompter_->messages.back().text));
    QCOMPARE(readFile(temp_->path() + "/blocked"), std::string("x"));
  }

  void editsReachTheWorkingCopyAtOnce() {
    writeOptions("[DL_PIC]\r\nfall=2\r\n[SAVE]\r\ntype=5\r\n");
    page_->loadSettings();
    page_->price()->setText("120");
    page_->failurePolicy()->setCurrentIndex(0);
    page_->layout4()->setChecked(true);
    page_->unifiedStock()->setChecked(true);
    // The working copy holds the raw index 0, which would be policy 1 once applied. Policy 2 and
    // layout 5 from the file therefore stay until a save.
    const fenlio::SettingsPage now = settings_->page();
    QCOMPARE(now.price, std::string("120"));
    QCOMPARE(now.failureIndex, 0);
    QVERIFY(now.layout4);
    QVERIFY(now.unifiedStock);
    // The applied values wait for "保存配置".
    QCOMPARE(settings_->pictureFailurePolicy(), 2);
    QCOMPARE(settings_->packageLayout(), 5);
  }

  void lineBreaksBecomeBlanks() {
    page_->loadSettings();
    page_->failurePolicy()->setCurrentIndex(2);
    page_->search(0)->setText("a\r\n[SAVE]\ntype=4");
    // Each break character becomes one blank, so "\r\n" gives two and "\n" one. Written as typed,
    // the text would open a second [SAVE] section in the file and bring a layout of its own; the 5
    // checked below shows that it does not.
    QCOMPARE(settings_->page().search[0], std::string("a  [SAVE] type=4"));
    page_->saveSettings();
    QCOMPARE(stored("REPLACE", "1"), std::string("a  [SAVE] type=4"));
    QCOMPARE(stored("SAVE", "type"), std::string("5"));
  }

  // What a run would refuse, or the file could not give back as typed, is
  // marked and refused at save; nothing of either tab is written then.
  void theFirstTabRefusesWhatCannotBeUsed_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("named");
    // "named" is the label the problem text must contain, so the user can tell which field is
    // meant. The emoji row fails because GBK has no code for that character.
    QTest::newRow("negative stock") << "stock" << "-5" << QStringLiteral("库存统一为");
    QTest::newRow("zero percentage") << "price" << "0" << QStringLiteral("价格调整");
    QTest::newRow("emoji in a search word") << "search" << QStringLiteral("包邮\U0001F600") << QStringLiteral("替换一");
    QTest::newRow("too long a replacement") << "replace" << QString(10240, QLatin1Char('r'))
                                            << QStringLiteral("替换一 -->");
  }
  void theFirstTabRefusesWhatCannotBeUsed() {
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, named);
    page_->loadSettings();
    page_->failurePolicy()->setCurrentIndex(0);
    // Both options are switched on and every field starts out usable, so the one problem counted
    // later can only come from the field under test.
    page_->unifiedStock()->setChecked(true);
    page_->priceAdjust()->setChecked(true);
    page_->stock()->setText(QStringLiteral("100"));
    page_->price()->setText(QStringLiteral("100"));
    QVERIFY(page_->copyProblems().isEmpty());
    // Any name other than the first three falls through to the first replacement field, which
    // serves the "replace" row.
    QLineEdit* box = field == "stock"   ? page_->stock()
                     : field == "price" ? page_->price()
                     : field == "search" ? page_->search(0)
                                         : page_->replacement(0);
    box->setText(text);
    QCOMPARE(page_->copyProblems().size(), 1);
    QVERIFY2(page_->copyProblems()[0].contains(named), qPrintable(page_->copyProblems()[0]));
    QVERIFY(!box->toolTip().isEmpty());
    // This refusal comes before anything is written, so not even the check boxes reach the disk,
    // and the page still counts as unsaved.
    page_->saveSettings();
    QCOMPARE(prompter_->messages.size(), std::size_t(1));
    QVERIFY(prompter_->messages[0].text.contains(QStringLiteral("两页设置都没有保存")));
    QVERIFY(!fenlio::files::exists(path_));
    QVERIFY(page_->unsaved());
    // Mended, it saves.
    box->setText(QStringLiteral("7"));
    QVERIFY(page_->copyProblems().isEmpty());
    QVERIFY(box->toolTip().isEmpty());
    QVERIFY(page_->saveSettings());
    QVERIFY(!page_->unsaved());
  }

  void pictureOptionFollowsDownload() {
    page_->loadSettings();
    QVERIFY(!page_->taobaoOnly()->isEnabled());
    page_->downloadPictures()->setChecked(true);
    QVERIFY(page_->taobaoOnly()->isEnabled());
    // The enabled state is part of the working copy, not just a property of the widget.
    QVERIFY(settings_->page().taobaoOnlyEnabled);
  }
};

QTEST_MAIN(SettingsPageTest)
#include "tst_settings_page.moc"
