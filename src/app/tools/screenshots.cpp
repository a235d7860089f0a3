// Renders the main window on each tab, the splash window and the exit
// confirmation to PNG files, against the in-process simulator:
//   fenlio-screenshots OUTPUT_FOLDER
// scripts/screenshots.sh runs it under Xvfb.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstdio>

#include "app/app_context.h"
#include "app/collection_tab.h"
#include "app/exit_dialog.h"
#include "app/item_list_view.h"
#include "app/main_window.h"
#include "app/prompter.h"
#include "app/splash.h"
#include "app/startup.h"
#include "app/toolbar_modes.h"
#include "base/paths.h"
#include "itemlist/itemlist.h"
#include "sim/simulator.h"

namespace {

// Records messages instead of showing them: nobody is there to press OK.
class QuietPrompter : public fenlio::app::Prompter {
 public:
  // On stderr a failed start's reason lands in the same output as the lines about written
  // pictures.
  void message(QWidget*, const QString& title, const QString& text) override {
    std::fprintf(stderr, "message [%s] %s\n", qPrintable(title), qPrintable(text));
  }
  // A false answer makes TrayExit::confirmExit return without ending the process, so an exit
  // request cannot cut the pictures short.
  bool confirmExit(QWidget*, bool) override { return false; }
};

// Handles the pending events, then keeps the event loop turning for 150 ms, so layout, painting
// and queued calls can settle before the widget is grabbed. Returns false when the PNG could not
// be written.
bool save(QWidget& w, const QString& file) {
  QApplication::processEvents();
  QTest::qWait(150);
  const bool ok = w.grab().save(file, "PNG");
  std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "could not write", qPrintable(file));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // Simulator and client share this process. By default, a write to a connection the other end has
  // closed would end it through SIGPIPE; ignored, the write just fails.
  std::signal(SIGPIPE, SIG_IGN);
  QApplication app(argc, argv);
  // The splash and the dialog are closed along the way, and by default Qt asks the application to
  // quit once the last visible window closes.
  QApplication::setQuitOnLastWindowClosed(false);
  if (argc != 2) {
    std::fprintf(stderr, "usage: fenlio-screenshots OUTPUT_FOLDER\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(out);

  // Removed with its contents when main returns. Being declared before the simulator, the context
  // and the window, it is destroyed after them.
  QTemporaryDir temp;
  fenlio::paths::overrideProgramDir(temp.path().toStdString());
  fenlio::sim::SimOptions so;
  so.dataDir = FENLIO_SIM_DATA_DIR;
  so.pairCount = 2;
  fenlio::sim::Simulator sim(so);
  fenlio::sim::installAll(sim);
  // Port 0 lets the system choose a free port. The services' addresses need the number, so
  // deploy.ini can only be written once the simulator listens.
  const int port = sim.start(0);
  if (port <= 0) {
    std::fprintf(stderr, "fenlio-screenshots: the simulator could not listen\n");
    return 1;
  }
  const QString p = QString::number(port);
  QFile deploy(temp.filePath("deploy.ini"));
  if (!deploy.open(QIODevice::WriteOnly)) return 1;
  deploy.write(QStringLiteral("[services]\r\n"
                              "credential_base=http://cred.fenlio.localhost:%1/zorv_api\r\n"
                              "gateway=http://gw.fenlio.localhost:%1\r\n"
                              "item_host=item.fenlio.localhost:%1\r\n"
                              "mall_item_host=detail.fenlio.localhost:%1\r\n"
                              "help_page=http://help.fenlio.localhost:%1/help.htm\r\n"
                              "failed_help_page=http://help.fenlio.localhost:%1/failed.htm\r\n"
                              "[credentials]\r\nkey_rotation=%2\r\nsecret_rotation=%3\r\n")
                   .arg(p)
                   .arg(so.keyRotation)
                   .arg(so.secretRotation)
                   .toUtf8());
  // Closing flushes the buffered text; start-up opens the file by name and must find all of it.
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

  // A list as a user would have it after collecting a shop.
  const char* rows[][4] = {
      {"2014春装新款韩版修身显瘦长袖连衣裙", "128.00", "http://item.taobao.com/item.htm?id=36512001", "36512001"},
      {"纯棉宽松休闲针织开衫外套 女", "89.00", "http://item.taobao.com/item.htm?id=36512002", "36512002"},
      {"真皮单肩斜挎包 复古小方包", "239.00", "http://item.taobao.com/item.htm?id=36512003", "36512003"},
      {"男士商务休闲皮鞋 英伦系带", "199.00", "http://item.taobao.com/item.htm?id=36512004", "36512004"},
      {"儿童卡通保温水杯 不锈钢", "45.50", "http://item.taobao.com/item.htm?id=36512005", "36512005"},
  };
  for (const auto& r : rows) ctx.items.appendRow(r[0], r[1], r[2], r[3]);
  ctx.items.refreshCount();
  ctx.items.markRow(1);
  ctx.log.append("    店铺共有5个宝贝，开始采集\r\n");
  ctx.log.append("    第1页采集完成，添加5个宝贝\r\n");

  // The &= still calls save after an earlier failure, so one unwritable picture does not hold back
  // the others; it only turns the exit code into 1.
  bool ok = true;
  ok &= save(window, out + "/main-start.png");
  window.switchPage(4);
  window.collection()->addressBox()->setText(QStringLiteral("http://shop1.fenlio.localhost/"));
  ok &= save(window, out + "/main-collect.png");
  window.switchPage(5);
  ok &= save(window, out + "/main-settings.png");
  window.switchPage(6);
  ok &= save(window, out + "/main-help.png");

  fenlio::app::SplashWindow shown;
  shown.show();
  shown.setStatus(QStringLiteral("正在加载预定信息--"));
  shown.setProgress(65);
  ok &= save(shown, out + "/splash.png");
  shown.close();

  // Opened with show(), which returns at once; exec() would wait here for an answer nobody gives.
  fenlio::app::ExitDialog dialog(&window);
  dialog.show();
  ok &= save(dialog, out + "/exit-confirmation.png");
  dialog.setRunUnderway(true);
  ok &= save(dialog, out + "/exit-confirmation-run.png");
  dialog.close();

  sim.stop();
  return ok ? 0 : 1;
}
