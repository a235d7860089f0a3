// Renders the program icon into a hicolor icon theme folder for installing:
//   fenlio-render-icons OUTPUT_FOLDER SIZE...
// writes OUTPUT_FOLDER/<SIZE>x<SIZE>/apps/fenlio.png for each size, from the
// same drawing the window uses, so the menu and the window show one icon.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <cstdlib>

#include "app/picture_art.h"

int main(int argc, char** argv) {
  // A build step: never needs, nor waits for, a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: fenlio-render-icons OUTPUT_FOLDER SIZE...\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  int failures = 0;
  for (int i = 2; i < argc; ++i) {
    char* end = nullptr;
    const long size = std::strtol(argv[i], &end, 10);
    if (end == argv[i] || *end != '\0' || size < 8 || size > 1024) {
      std::fprintf(stderr, "fenlio-render-icons: not an icon size: %s\n", argv[i]);
      return 2;
    }
    const QString dir = out + QStringLiteral("/%1x%1/apps").arg(size);
    const QString file = dir + QStringLiteral("/fenlio.png");
    if (!QDir().mkpath(dir) || !fenlio::app::art::drawProgramIcon(static_cast<int>(size)).save(file, "PNG")) {
      std::fprintf(stderr, "fenlio-render-icons: cannot write %s\n", qPrintable(file));
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
