// The program on a Linux desktop: Qt's own dialogs in Chinese, and one
// running copy per data folder.
#include <QDialogButtonBox>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "app/qt_translations.h"
#include "app/single_instance.h"
#include "support/tempdir.h"

using namespace fenlio::app;

// Checks which languages are tried for Qt's own dialogs and how program copies sharing a data
// folder settle who runs. Each test builds its own objects, and the folder tests work in a
// temporary directory, so they share no members. Both sides of a handover live in this one process
// and thread, so the receiving side gets its signal only while the test serves events.
class DesktopTest : public QObject {
  Q_OBJECT

 private slots:
  void localesTried_data() {
    QTest::addColumn<QString>("system");
    QTest::addColumn<QStringList>("tried");
    QTest::newRow("English system: simplified Chinese") << "en_US" << QStringList{"zh_CN"};
    QTest::newRow("C locale") << "C" << QStringList{"zh_CN"};
    QTest::newRow("mainland China") << "zh_CN" << QStringList{"zh_CN"};
    QTest::newRow("Taiwan, then simplified") << "zh_TW" << QStringList{"zh_TW", "zh_CN"};
  }
  // Runs once per data row. The names are compared as a list, so order and length count: zh_TW
  // must give zh_TW and then zh_CN, while en_US gives zh_CN alone.
  void localesTried() {
    QFETCH(QString, system);
    QFETCH(QStringList, tried);
    QStringList names;
    for (const QLocale& l : QtTranslations::candidates(QLocale(system))) names << l.name();
    QCOMPARE(names, tried);
  }

  // Needs Qt's translations (qt6-translations-l10n, installed by scripts/install-deps.sh).
  void qtDialogsSpeakChinese() {
    if (!QFile::exists(QtTranslations::folder() + QStringLiteral("/qtbase_zh_CN.qm"))) {
      QSKIP("qt6-translations-l10n is not installed");
    }
    // Built before the translations are installed, to show that the Chinese text checked below
    // comes from the install and was not there already.
    QMessageBox before;
    before.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    QVERIFY(!before.button(QMessageBox::Cancel)->text().contains(QStringLiteral("取消")));

    QtTranslations translations;
    QVERIFY(translations.install(*QCoreApplication::instance(), QLocale(QStringLiteral("en_US"))));
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    QVERIFY2(box.button(QMessageBox::Cancel)->text().contains(QStringLiteral("取消")),
             qPrintable(box.button(QMessageBox::Cancel)->text()));
    // The source text must match exactly, ampersand included, because translate() returns it
    // unchanged when it finds no entry.
    QCOMPARE(QCoreApplication::translate("QFileDialog", "File &name:"), QStringLiteral("文件名称(&N)："));
  }

  void secondStartAsksTheFirstToShowItself() {
    fenlio::testing::TempDir temp;
    const QString folder = QString::fromStdString(temp.path() + "/data");
    SingleInstance first(folder);
    QCOMPARE(first.claim(), SingleInstance::Claim::Only);
    QVERIFY(QFile::exists(first.lockPath()));
    // The spy has to be connected before the second claim, since it counts only signals emitted
    // after that.
    QSignalSpy asked(&first, &SingleInstance::activationRequested);

    SingleInstance second(folder);
    QCOMPARE(second.serverName(), first.serverName());
    QCOMPARE(second.claim(), SingleInstance::Claim::HandedOver);
    QTRY_COMPARE(asked.count(), 1);

    // Another folder is another program's.
    SingleInstance elsewhere(QString::fromStdString(temp.path() + "/other"));
    QVERIFY(elsewhere.serverName() != first.serverName());
    QCOMPARE(elsewhere.claim(), SingleInstance::Claim::Only);
  }

  // A holder of the lock that never answers (hung, or still starting): the
  // new start gives up after a few seconds and says so.
  void aHolderThatDoesNotAnswer() {
    fenlio::testing::TempDir temp;
    SingleInstance start(QString::fromStdString(temp.path()));
    // A bare lock file with no SingleInstance behind it: the claim finds the folder taken but gets
    // no reply.
    QLockFile holder(start.lockPath());
    QVERIFY(holder.tryLock(0));
    QCOMPARE(start.claim(), SingleInstance::Claim::NoAnswer);
  }

  void onlyTheShowRequestIsUnderstood() {
    fenlio::testing::TempDir temp;
    SingleInstance first(QString::fromStdString(temp.path()));
    QCOMPARE(first.claim(), SingleInstance::Claim::Only);
    QSignalSpy asked(&first, &SingleInstance::activationRequested);
    QLocalSocket socket;
    socket.connectToServer(first.serverName());
    QVERIFY(socket.waitForConnected(2000));
    // The second line reads "show", yet the count must stay 0: a request after a foreign line is
    // not honoured.
    socket.write("rm -rf /\nshow\n");
    QVERIFY(socket.waitForBytesWritten(2000));
    // An absent signal cannot be polled for, so events are served for a fixed time before
    // counting.
    QTest::qWait(200);
    QCOMPARE(asked.count(), 0);
  }

  void theFolderIsFreeAgainOnceTheFirstCopyIsGone() {
    fenlio::testing::TempDir temp;
    const QString folder = QString::fromStdString(temp.path());
    {
      // The inner scope destroys the first copy before the next one claims; otherwise the claim
      // would meet a live holder.
      SingleInstance first(folder);
      QCOMPARE(first.claim(), SingleInstance::Claim::Only);
    }
    SingleInstance next(folder);
    QCOMPARE(next.claim(), SingleInstance::Claim::Only);
  }
};

// The message boxes need a QApplication, which this macro creates when Qt Widgets is in use.
QTEST_MAIN(DesktopTest)
#include "tst_desktop.moc"
