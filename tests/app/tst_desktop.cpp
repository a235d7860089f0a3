// The program on its desktop: Qt's own dialogs in Chinese, typed package
// paths, and one running copy per data folder.
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <memory>
#include <optional>

#include "app/package_path.h"
#include "app/prompter.h"
#include "app/qt_translations.h"
#include "app/single_instance.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/program_run.h"
#include "support/seller_text.h"
#include "support/tempdir.h"
#include "support/test_system.h"

using namespace fenlio::app;

namespace {
// A running copy's claim, served on a thread of its own as the window thread
// of another program would serve it: a Windows pipe takes a request only
// while its other end reads, which a thread blocked in asking cannot do.
class RunningCopy {
 public:
  explicit RunningCopy(const QString& folder) : instance_(std::make_unique<SingleInstance>(folder)) {
    context_.moveToThread(&thread_);
    instance_->moveToThread(&thread_);
    thread_.start();
    inThread([this] { claim_ = instance_->claim(); });
  }
  ~RunningCopy() {
    inThread([this] { instance_.reset(); });
    thread_.quit();
    thread_.wait();
  }
  RunningCopy(const RunningCopy&) = delete;
  RunningCopy& operator=(const RunningCopy&) = delete;

  SingleInstance::Claim claim() const { return claim_; }
  SingleInstance& instance() { return *instance_; }

 private:
  template <typename F>
  void inThread(F f) {
    QMetaObject::invokeMethod(&context_, f, Qt::BlockingQueuedConnection);
  }
  QThread thread_;
  QObject context_;
  std::unique_ptr<SingleInstance> instance_;
  SingleInstance::Claim claim_ = SingleInstance::Claim::NoAnswer;
};
// No display named while it lives: the variables are taken out of this
// process's environment (a child's copy of them would come after ours and
// not count) and put back after.
class WithoutDisplay {
 public:
  WithoutDisplay() {
    for (int i = 0; i < 3; ++i) {
      if (const char* v = std::getenv(kNames[i])) kept_[i] = v;
      fenlio::testing::setEnvironment(kNames[i], std::nullopt);
    }
  }
  ~WithoutDisplay() {
    for (int i = 0; i < 3; ++i) fenlio::testing::setEnvironment(kNames[i], kept_[i]);
  }
  WithoutDisplay(const WithoutDisplay&) = delete;
  WithoutDisplay& operator=(const WithoutDisplay&) = delete;

 private:
  static constexpr const char* kNames[3] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
  std::optional<std::string> kept_[3];
};
}  // namespace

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

  // The picture folder's place and name from a typed package path; on
  // Windows a path typed with "\\" names its folders as one with "/".
  void packageTargetOfATypedPath_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("baseName");
    QTest::addColumn<QString>("directoryHere");  // where "\\" does not end a folder's name, as on Linux
    QTest::addColumn<QString>("baseNameHere");
    QTest::newRow("slashes") << "/home/a/shop1.csv" << "/home/a/" << "shop1" << "/home/a/" << "shop1";
    QTest::newRow("cut at the first dot") << "d/shop.2024.csv" << "d/" << "shop" << "d/" << "shop";
    QTest::newRow("no dot: no base name") << "d/shop" << "d/" << "" << "d/" << "";
    QTest::newRow("Chinese and blanks") << "C:/Users/张 三/我的 文档/店铺.csv" << "C:/Users/张 三/我的 文档/" << "店铺"
                                        << "C:/Users/张 三/我的 文档/" << "店铺";
    QTest::newRow("backslashes") << "C:\\Users\\张 三\\店铺.csv" << "C:\\Users\\张 三\\" << "店铺" << ""
                                 << "C:\\Users\\张 三\\店铺";
    QTest::newRow("mixed") << "C:\\Users/张 三\\a.b.csv" << "C:\\Users/张 三\\" << "a" << "C:\\Users/" << "张 三\\a";
  }
  void packageTargetOfATypedPath() {
    QFETCH(QString, path);
    QFETCH(QString, directory);
    QFETCH(QString, baseName);
    QFETCH(QString, directoryHere);
    QFETCH(QString, baseNameHere);
    const bool backslashEndsFolders = fenlio::platform::pathSeparators().find('\\') != std::string_view::npos;
    const PackageTarget target = derivePackageTarget(path.toStdString());
    QCOMPARE(QString::fromStdString(target.directory), backslashEndsFolders ? directory : directoryHere);
    QCOMPARE(QString::fromStdString(target.baseName), backslashEndsFolders ? baseName : baseNameHere);
  }

  // Needs Qt's translations (qt6-translations-l10n, installed by scripts/install-deps.sh).
  void qtDialogsSpeakChinese() {
    if (!QFile::exists(QtTranslations::folder() + QStringLiteral("/qtbase_zh_CN.qm"))) {
      QSKIP("qt6-translations-l10n is not installed");
    }
    QMessageBox before;
    before.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    QVERIFY(!before.button(QMessageBox::Cancel)->text().contains(QStringLiteral("取消")));

    QtTranslations translations;
    QVERIFY(translations.install(*QCoreApplication::instance(), QLocale(QStringLiteral("en_US"))));
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    QVERIFY2(box.button(QMessageBox::Cancel)->text().contains(QStringLiteral("取消")),
             qPrintable(box.button(QMessageBox::Cancel)->text()));
    QCOMPARE(QCoreApplication::translate("QFileDialog", "File &name:"), QStringLiteral("文件名称(&N)："));
    // The file dialog's type column, which Qt's translation lacks.
    QCOMPARE(QFileIconProvider().type(QFileInfo(QDir::tempPath())), QStringLiteral("文件夹"));
  }

  // A text of any length gives a box the screen holds, its button in reach,
  // and nothing of the text is lost: what is cut is in the details.
  void messageBoxesKeepABoundedSize_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("cut");
    QTest::newRow("short") << QStringLiteral("已经保存！") << false;
    QTest::newRow("one long word") << QStringLiteral("第 1 条“%1”含有无法保存的字符").arg(QString(12000, QLatin1Char('9')))
                                   << true;
    QTest::newRow("many lines") << QStringLiteral("第 N 条有误\n").repeated(600) << true;
    QTest::newRow("just fits") << (QString(kShownLength / 5, QChar(0x5b57)) + QLatin1Char('\n')).repeated(5) << false;
    QTest::newRow("long in all") << (QString(kShownLineLength, QChar(0x5b57)) + QLatin1Char('\n')).repeated(8) << true;
  }
  void messageBoxesKeepABoundedSize() {
    QFETCH(QString, text);
    QFETCH(bool, cut);
    QMessageBox box;
    setBoundedText(box, text);
    const QStringList shown = box.text().split(QLatin1Char('\n'));
    QVERIFY(shown.size() <= kShownLines + 1);
    int length = 0;
    for (const QString& line : shown) {
      QVERIFY(line.size() <= kShownLineLength + 2);
      length += line.size();
    }
    QVERIFY(length <= kShownLength + 20);
    QCOMPARE(box.detailedText(), cut ? text : QString());
    if (!cut) QCOMPARE(box.text(), text);
    box.show();
    QVERIFY2(box.width() < 1400 && box.height() < 900, qPrintable(QStringLiteral("%1x%2").arg(box.width()).arg(box.height())));
  }

  void secondStartAsksTheFirstToShowItself() {
    fenlio::testing::TempDir temp;
    const QString folder = QString::fromStdString(temp.path() + "/data");
    RunningCopy running(folder);
    SingleInstance& first = running.instance();
    QCOMPARE(running.claim(), SingleInstance::Claim::Only);
    QVERIFY(QFile::exists(first.lockPath()));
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
    QStringList said;
    start.setReport([&said](const QString& line) { said << line; });
    QLockFile holder(start.lockPath());
    QVERIFY(holder.tryLock(0));
    QCOMPARE(start.claim(), SingleInstance::Claim::NoAnswer);
    QCOMPARE(said.size(), 1);
    const QString shownLock = QDir::toNativeSeparators(start.lockPath());
    QVERIFY2(said[0].contains(shownLock) && said[0].contains(QStringLiteral("没有应答")), qUtf8Printable(said[0]));
    QCOMPARE(fenlio::testing::englishWordIn(said[0].toStdString(), {shownLock.toStdString()}), std::string());
  }

  // A data folder that cannot hold the lock (here a file is in its place):
  // the start goes on alone and says why in Chinese.
  void aFolderThatCannotHoldTheLock() {
    fenlio::testing::TempDir temp;
    const std::string notAFolder = temp.file("data");
    fenlio::testing::writeFile(notAFolder, "x");
    SingleInstance start(QString::fromStdString(notAFolder));
    QStringList said;
    start.setReport([&said](const QString& line) { said << line; });
    QCOMPARE(start.claim(), SingleInstance::Claim::Only);
    QCOMPARE(said.size(), 1);
    const QString shownLock = QDir::toNativeSeparators(start.lockPath());
    QVERIFY2(said[0].contains(shownLock), qUtf8Printable(said[0]));
    QCOMPARE(fenlio::testing::englishWordIn(said[0].toStdString(), {shownLock.toStdString()}), std::string());
  }

  // The window program's own refusals on its command line, read as a
  // seller's console or a log file reads them: UTF-8 Chinese, the usage
  // after them.
  void commandLineRefusalsAreChinese_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("display");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");
    QTest::newRow("unknown argument") << "--bogus" << true << 2 << QStringLiteral("不认识的参数：--bogus");
    QTest::newRow("option without its file") << "--deploy" << true << 2 << QStringLiteral("--deploy 后面要给出一个文件名");
    QTest::newRow("no display") << "" << false << 1 << QStringLiteral("没有可以显示窗口的桌面");
  }
  void commandLineRefusalsAreChinese() {
    QFETCH(QString, line);
    QFETCH(bool, display);
    QFETCH(int, status);
    QFETCH(QString, said);
    std::optional<WithoutDisplay> none;
    if (!display) {
      none.emplace();
      if (fenlio::platform::desktopAvailable()) QSKIP("this system always has a desktop");
    }
    fenlio::testing::TempDir temp;
    const fenlio::testing::ProgramRun run =
        fenlio::testing::runProgramLine("fenlio", line.toStdString(), temp.file("out"), temp.file("err"));
    none.reset();
    QCOMPARE(run.status, status);
    QCOMPARE(run.out, std::string());
    const QString err = QString::fromUtf8(run.err);
    QVERIFY2(err.contains(said), run.err.c_str());
    // Program, option, variable and file names are what the seller types.
    // (Longer names first: "fenlio" is part of several.)
    const std::string names[] = {"fenlio-cli", "fenlio.db", "options/options.ini", "deploy.ini", "$XDG_CONFIG_HOME",
                                 "$FENLIO_DEPLOY", "$FENLIO_STORE", "WAYLAND_DISPLAY", "DISPLAY", "--options",
                                 "--deploy", "--store", "--help", "--version", "--bogus", "/etc/", "~/.config/",
                                 "fenlio"};
    std::string rest = run.err;
    for (const std::string& name : names) {
      for (std::size_t at; (at = rest.find(name)) != std::string::npos;) rest.erase(at, name.size());
    }
    QCOMPARE(QString::fromStdString(fenlio::testing::englishWordIn(rest)), QString());
  }

  void onlyTheShowRequestIsUnderstood() {
    fenlio::testing::TempDir temp;
    RunningCopy running(QString::fromStdString(temp.path()));
    QCOMPARE(running.claim(), SingleInstance::Claim::Only);
    QSignalSpy asked(&running.instance(), &SingleInstance::activationRequested);
    QLocalSocket socket;
    socket.connectToServer(running.instance().serverName());
    QVERIFY(socket.waitForConnected(2000));
    socket.write("rm -rf /\nshow\n");
    QVERIFY(socket.waitForBytesWritten(2000));
    QTest::qWait(200);
    QCOMPARE(asked.count(), 0);
  }

  // A lock left by a copy that died, naming a number that belongs to a
  // running process now: numbers are handed out again (under wine at once,
  // often to the next start itself). The process may be this very one, or
  // another of the program's name that started after the lock was written;
  // one that was running before it may be its holder, and its lock stays.
  // (A lock still held by a running copy stays too: aHolderThatDoesNotAnswer,
  // whose holder is this very process.)
  void aLockWhoseNumberWasHandedOutAgain_data() {
    QTest::addColumn<bool>("ours");              // the number is this process's; else a simulator's
    QTest::addColumn<int>("writtenSecondsAgo");  // before the simulator started, or after it (0)
    QTest::addColumn<bool>("takenOver");
    QTest::newRow("this very process") << true << 0 << true;
    QTest::newRow("a process started after the lock") << false << 3600 << true;
    QTest::newRow("a process running before the lock") << false << 0 << false;
  }
  void aLockWhoseNumberWasHandedOutAgain() {
    QFETCH(bool, ours);
    QFETCH(int, writtenSecondsAgo);
    QFETCH(bool, takenOver);
    fenlio::testing::TempDir temp;
    SingleInstance start(QString::fromStdString(temp.path()));
    QStringList said;
    start.setReport([&said](const QString& line) { said << line; });
    QProcess other;
    if (!ours) {
      other.start(QString::fromStdString(fenlio::testing::builtProgram("fenlio-sim")),
                  {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--no-tls")});
      QVERIFY(other.waitForStarted(10000));
    }
    const qint64 pid = ours ? QCoreApplication::applicationPid() : other.processId();

    // The lock as this program writes it, held by nobody, naming the
    // process by its number and program name.
    QByteArray written;
    {
      QLockFile model(start.lockPath());
      QVERIFY(model.tryLock(0));
      QFile file(start.lockPath());
      QVERIFY(file.open(QIODevice::ReadOnly));
      written = file.readAll();
    }
    QList<QByteArray> lines = written.split('\n');
    QVERIFY2(lines.size() > 3, written.constData());
    lines[0] = QByteArray::number(pid);
    if (!ours) lines[1] = "fenlio-sim";
    written = lines.join('\n');
    QFile file(start.lockPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(written), written.size());
    QVERIFY(file.flush());  // before its time is set
    const QDateTime writtenAt = QDateTime::currentDateTime().addSecs(-writtenSecondsAgo);
    QVERIFY(file.setFileTime(writtenAt, QFileDevice::FileModificationTime));
    file.close();

    QCOMPARE(start.claim(), takenOver ? SingleInstance::Claim::Only : SingleInstance::Claim::NoAnswer);
    qint64 holder = 0;
    QLockFile reader(start.lockPath());
    QVERIFY(reader.getLockInfo(&holder, nullptr, nullptr));
    QCOMPARE(holder, takenOver ? QCoreApplication::applicationPid() : pid);
    QCOMPARE(said.size(), takenOver ? 0 : 1);
    other.kill();
    other.waitForFinished(10000);
  }

  void theFolderIsFreeAgainOnceTheFirstCopyIsGone_data() {
    QTest::addColumn<bool>("stillRunning");  // the first copy released it and only shows a message
    QTest::newRow("first copy ended") << false;
    QTest::newRow("first copy released it") << true;
  }
  void theFolderIsFreeAgainOnceTheFirstCopyIsGone() {
    QFETCH(bool, stillRunning);
    fenlio::testing::TempDir temp;
    const QString folder = QString::fromStdString(temp.path());
    auto first = std::make_unique<SingleInstance>(folder);
    QCOMPARE(first->claim(), SingleInstance::Claim::Only);
    if (stillRunning) {
      first->release();
    } else {
      first.reset();
    }
    RunningCopy next(folder);
    QCOMPARE(next.claim(), SingleInstance::Claim::Only);
    // The first copy no longer answers for the folder: the next one does.
    QSignalSpy asked(&next.instance(), &SingleInstance::activationRequested);
    SingleInstance third(folder);
    QCOMPARE(third.claim(), SingleInstance::Claim::HandedOver);
    QTRY_COMPARE_WITH_TIMEOUT(asked.count(), 1, 2000);
  }
};

// The message boxes need a QApplication, which this macro creates when Qt Widgets is in use.
QTEST_MAIN(DesktopTest)
#include "tst_desktop.moc"
