// Writes the program's pictures as PNG files (1x and 2x) into a folder:
//   fenlio-draw-pictures OUTPUT_FOLDER
// The files are kept in the repository as resources; run this again after
// changing the drawings.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <cstdio>

#include "app/picture_art.h"

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: fenlio-draw-pictures OUTPUT_FOLDER\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  if (!QDir().mkpath(out)) {
    std::fprintf(stderr, "fenlio-draw-pictures: cannot create %s\n", argv[1]);
    return 1;
  }
  int failures = 0;
  auto save = [&](const QImage& img, const QString& file) {
    if (!img.save(out + "/" + file, "PNG")) {
      std::fprintf(stderr, "fenlio-draw-pictures: cannot write %s\n", qPrintable(file));
      ++failures;
    }
  };
  for (const QString& name : fenlio::app::art::pictureNames()) {
    save(fenlio::app::art::drawPicture(name, 1), name + ".png");
    save(fenlio::app::art::drawPicture(name, 2), name + "@2x.png");
  }
  for (int size : fenlio::app::art::programIconSizes()) {
    save(fenlio::app::art::drawProgramIcon(size), QStringLiteral("icon_%1.png").arg(size));
  }
  return failures == 0 ? 0 : 1;
}
