// fenlio: the desktop program.
#include <QApplication>
#include <algorithm>
#include <cstdio>

#include "app/app_context.h"
#include "app/app_options.h"
#include "app/main_window.h"
#include "app/pictures.h"
#include "app/prompter.h"
#include "app/qt_translations.h"
#include "app/single_instance.h"
#include "app/splash.h"
#include "app/startup.h"
#include "app/tray_exit.h"
#include "base/paths.h"
#include "fenlio/version.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  fenlio::platform::ignoreBrokenPipe();
  const std::vector<std::string> args = fenlio::platform::programArguments(argc, argv);
  // Answered before anything else: needs no display, no settings.
  if (std::find(args.begin(), args.end(), "--version") != args.end()) {
    std::printf("Fenlio %s\n", fenlio::kVersion);
    return 0;
  }
  std::string error;
  const auto line = fenlio::app::parseCommandLine(args, error);
  if (!line) {
    std::fprintf(stderr, "fenlio: %s\n%s", error.c_str(), fenlio::app::kUsage);
    return 2;
  }
  if (line->help) {
    std::fputs(fenlio::app::kUsage, stdout);
    return 0;
  }
  // Qt would abort without a platform to show its windows on.
  if (!fenlio::platform::desktopAvailable()) {
    std::fprintf(stderr,
                 "fenlio: 没有可以显示窗口的桌面（DISPLAY 和 WAYLAND_DISPLAY 都没有设置）；"
                 "不用窗口的 fenlio-cli 能做同样的事\n");
    return 1;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Fenlio"));
  QApplication::setApplicationVersion(QStringLiteral("3.19"));
  // Closing the window hides it to the tray; only the exit confirmation ends the program.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(fenlio::app::programIcon());
  fenlio::app::QtTranslations translations;
  translations.install(app);
  // A second copy would share the saved list: it shows the running window instead.
  fenlio::app::SingleInstance instance(QString::fromStdString(fenlio::paths::dataDir()));
  switch (instance.claim()) {
    case fenlio::app::SingleInstance::Claim::Only:
      break;
    case fenlio::app::SingleInstance::Claim::HandedOver:
      return 0;
    case fenlio::app::SingleInstance::Claim::NoAnswer:
      fenlio::app::Prompter().message(nullptr, fenlio::app::kNoticeTitle, fenlio::app::kRunningCopyNoAnswer);
      return 1;
  }

  fenlio::app::AppContext context;
  fenlio::app::Prompter prompter;
  fenlio::app::MainWindow window(context, prompter);
  fenlio::app::SplashWindow splash;

  fenlio::app::StartupOptions options;
  options.optionsFile = line->optionsFile;
  options.deployFile = line->deployFile;
  options.storeFile = line->storeFile;
  options.beforeFailureMessage = [&instance] { instance.release(); };
  const auto result = fenlio::app::runStartup(window, splash, options);
  // A credential loader given up on may still be running: end without waiting for it.
  if (result.status != fenlio::app::StartupStatus::Ready) fenlio::app::endProgramNow(result.exitCode);
  QObject::connect(&instance, &fenlio::app::SingleInstance::activationRequested, &window,
                   &fenlio::app::MainWindow::bringToFront);
  return QApplication::exec();
}
