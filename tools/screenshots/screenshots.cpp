// Renders the main window on each tab, the splash window and the exit
// confirmation to PNG files, against the in-process simulator:
//   fenlio-screenshots OUTPUT_FOLDER
// scripts/screenshots.sh runs it under Xvfb.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QProgressBar>
#include <QLabel>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "app/address_box.h"
#include "app/app_context.h"
#include "app/collection_tab.h"
#include "app/exit_dialog.h"
#include "app/features.h"
#include "app/finished_window.h"
#include "sim/allowance_modes.h"
#include "app/item_list_view.h"
#include "app/main_window.h"
#include "app/prompter.h"
#include "app/rules_tab.h"
#include "app/qt_translations.h"
#include "app/run_controller.h"
#include "app/settings_page.h"
#include "app/splash.h"
#include "app/startup.h"
#include "app/toolbar_modes.h"
#include "app/unfinished_run_question.h"
#include "app/watch_dialog.h"
#include "base/paths.h"
#include "collector/collector.h"
#include "run/batch_run.h"
#include "itemlist/itemlist.h"
#include "platform/process.h"
#include "sim/simulator.h"

namespace {

// Records messages instead of showing them: nobody is there to press OK.
class QuietPrompter : public fenlio::app::Prompter {
 public:
  void message(QWidget*, const QString& title, const QString& text) override {
    std::fprintf(stderr, "message [%s] %s\n", qPrintable(title), qPrintable(text));
  }
  bool confirmExit(QWidget*, bool) override { return false; }
};

bool save(QWidget& w, const QString& file) {
  QApplication::processEvents();
  QTest::qWait(150);
  const bool ok = w.grab().save(file, "PNG");
  std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "could not write", qPrintable(file));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  fenlio::platform::ignoreBrokenPipe();
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  fenlio::app::QtTranslations translations;
  translations.install(app);
  if (argc != 2) {
    std::fprintf(stderr, "usage: fenlio-screenshots OUTPUT_FOLDER\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(out);

  QTemporaryDir temp;
  fenlio::paths::overrideProgramDir(temp.path().toStdString());
  fenlio::sim::SimOptions so;
  so.dataDir = FENLIO_SIM_DATA_DIR;
  so.pairCount = 2;
  fenlio::sim::Simulator sim(so);
  fenlio::sim::installAll(sim);
  const int port = sim.start(0);
  if (port <= 0) {
    std::fprintf(stderr, "fenlio-screenshots: the simulator could not listen\n");
    return 1;
  }
  QFile deploy(temp.filePath("deploy.ini"));
  if (!deploy.open(QIODevice::WriteOnly)) return 1;
  deploy.write(QByteArray::fromStdString(sim.deployIni()));
  deploy.close();

  fenlio::app::AppContext ctx;
  QuietPrompter prompter;
  fenlio::app::MainWindow window(ctx, prompter);
  fenlio::app::SplashWindow splash;
  fenlio::app::StartupOptions options;
  options.deployFile = deploy.fileName().toStdString();
  options.optionsFile = temp.filePath("options/options.ini").toStdString();
  options.bindProcessor = false;
  if (fenlio::app::runStartup(window, splash, options).status != fenlio::app::StartupStatus::Ready) {
    std::fprintf(stderr, "fenlio-screenshots: start-up failed\n");
    return 1;
  }

  // Collect a simulated shop as a user would, so the list and the log show
  // real rows and real lines. The crawl threads hand their rows to this
  // thread, so it keeps serving events while they run.
  {
    fenlio::collector::Collector collector(ctx.items, ctx.log, ctx.deployment, [] { return std::string("店铺"); });
    collector.recognizeAddress("http://shop1.fenlio.localhost:" + std::to_string(port) + "/");
    while (collector.crawlRunning()) QTest::qWait(20);
  }
  ctx.items.markRow(1);

  bool ok = true;
  ok &= save(window, out + "/main-start.png");
  window.switchPage(4);
  window.collection()->addressBox()->setText(QStringLiteral("http://shop1.fenlio.localhost:%1/").arg(port));
  ok &= save(window, out + "/main-collect.png");

  // A larger window: the list and the log take the room.
  window.resize(1180, 820);
  ok &= save(window, out + "/main-large.png");
  window.resize(703, 625);

  // A run paused part way: the progress beside the log says what it counts.
  sim.setLatencyMs(250);
  window.collection()->setPackagePath(temp.filePath("shop1.csv"));
  window.features()->run()->startRun();
  fenlio::engine::BatchRunner* runner = window.features()->run()->runner();
  for (int i = 0; i < 600 && runner != nullptr && runner->itemsDone() < 8; ++i) QTest::qWait(20);
  window.features()->run()->togglePause();
  QTest::qWait(800);
  ok &= save(window, out + "/main-run.png");
  window.features()->run()->stopRun();
  sim.setLatencyMs(0);

  // Every credential held by the gateway's allowance: the progress counts
  // the wait down.
  std::string limitError;
  fenlio::sim::setAllowanceModes(sim, {{"per_day", "2"}, {"day_seconds", "90"}}, limitError);
  window.collection()->setPackagePath(temp.filePath("shop1-allowance.csv"));
  window.features()->run()->startRun();
  QProgressBar* progress = window.collection()->runProgress();
  for (int i = 0; i < 600 && !progress->format().contains(QStringLiteral("秒后继续")); ++i) QTest::qWait(20);
  QTest::qWait(1200);
  ok &= save(window, out + "/main-run-allowance.png");
  window.features()->run()->stopRun();
  fenlio::sim::setAllowanceModes(sim, {}, limitError);

  window.switchPage(5);
  ok &= save(window, out + "/main-settings.png");
  // The price and word rules over the collected list, then a tier that
  // overlaps another, marked.
  {
    fenlio::app::RulesTab* rules = window.configPage()->rulesTab();
    fenlio::RuleSettings r;
    r.priceRuleOn = true;
    r.tiers = "0-50:*2+5;50-200:*1.5;200-:*1.1";
    r.ending = "99";
    r.minimum = "9.9";
    r.replacements = {{"新款", "爆款"}, {"包邮", "顺丰包邮"}};
    r.deletions = {"2014"};
    r.banned = {"头层牛皮"};
    rules->showRules(r);
    window.configPage()->findChild<QTabWidget*>()->setCurrentWidget(rules);
    ok &= save(window, out + "/main-rules.png");
    r.tiers += ";150-300:*1.2";
    rules->showRules(r);
    ok &= save(window, out + "/main-rules-bad.png");
    window.configPage()->findChild<QTabWidget*>()->setCurrentIndex(0);
  }
  window.switchPage(6);
  ok &= save(window, out + "/main-help.png");

  // What the record says of a collect: two of the growing shop's items were
  // copied before, one of them at another price; then the watched shops.
  ctx.items.removeAll();
  std::vector<fenlio::store::CopiedItem> copied = {
      {"1000001", "", "35.00", "35.00", "", "", "/p.csv", 1765843200},
      {"1000002", "", "120.00", "120.00", "", "", "/p.csv", 1765843200}};
  fenlio::store::Error recordError;
  if (ctx.record) ctx.record->recordPackage("/p.csv", copied, &recordError);
  window.switchPage(4);
  const QString grow = QStringLiteral("http://shopgrow.fenlio.localhost:%1/").arg(port);
  window.collection()->addressBox()->setText(grow);
  window.features()->addToList();
  for (int i = 0; i < 1500 && (window.features()->recognizing() || window.features()->crawling() ||
                               window.collection()->newCountLabel()->text().isEmpty());
       ++i) {
    QTest::qWait(20);
  }
  // Wide enough to show the 状态 column beside the four of the list.
  window.resize(1180, 820);
  ok &= save(window, out + "/main-record.png");
  window.resize(703, 625);
  if (ctx.record) {
    window.features()->openWatchDialog();
    fenlio::app::WatchDialog* watch = window.features()->watchDialog();
    watch->addAddress(grow, QStringLiteral("店铺"));
    watch->addAddress(QStringLiteral("http://shop2.fenlio.localhost:%1/").arg(port), QStringLiteral("店铺"));
    QTest::qWait(200);
    ok &= save(*watch, out + "/watch-dialog.png");
    watch->close();
  }

  fenlio::app::SplashWindow shown;
  shown.show();
  shown.setStatus(QStringLiteral("正在加载预定信息--"));
  shown.setProgress(65);
  ok &= save(shown, out + "/splash.png");
  shown.close();

  // Qt's own dialogs speak Chinese like the rest of the program.
  QFileDialog files(&window);
  files.setAcceptMode(QFileDialog::AcceptSave);
  files.setNameFilter(QStringLiteral("逗号分隔符文件(*.csv)"));
  files.setDirectory(temp.path());
  files.resize(620, 400);
  files.show();
  ok &= save(files, out + "/save-dialog.png");
  files.close();

  // "生成数据包" on a package whose run was stopped.
  fenlio::app::UnfinishedRunQuestion question(
      &window,
      QStringLiteral("这个数据包有一次没有完成的运行：已经复制 8 个宝贝，其中 8 个还在列表中，不必重新下载。\n"
                     "继续这次运行，还是重新开始？"),
      true);
  question.show();
  ok &= save(question, out + "/unfinished-run.png");
  question.close();

  // The finished run's totals, with pictures that could not be had and the
  // check's findings; its report beside the package.
  fenlio::app::RunTotals totals;
  totals.total = 20;
  totals.copied = 19;
  totals.failed = 1;
  totals.failedPictures = 3;
  totals.checkFindings = 2;
  totals.reportPath = QStringLiteral("/home/seller/Documents/csv1767052800-报告.csv");
  fenlio::app::FinishedWindow finished(totals, QString(), {}, &window);
  finished.show();
  ok &= save(finished, out + "/finished-window.png");
  finished.close();
  // A run the gateway's allowance ended with what it had.
  fenlio::app::FinishedWindow spent({20, 12, 0, 0, 0, 0, 0, QString(), QStringLiteral("接口调用额度已用完：8 个宝贝留在列表中，00:00 后可以继续")},
                                    QString(), {}, &window);
  spent.show();
  ok &= save(spent, out + "/finished-window-allowance.png");
  spent.close();

  fenlio::app::ExitDialog dialog(&window);
  dialog.show();
  ok &= save(dialog, out + "/exit-confirmation.png");
  dialog.setRunUnderway(true);
  ok &= save(dialog, out + "/exit-confirmation-run.png");
  dialog.close();

  sim.stop();
  return ok ? 0 : 1;
}
