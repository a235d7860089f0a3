/*
 * Turns a picture name into a pixmap or icon by reading a PNG from the current folder, and draws
 * the picture when that read gives nothing usable. The folder is the only shared state and is
 * guarded by a mutex, so a change takes effect from the next read, while pixmaps already returned
 * stay as they are.
 */
#include "app/pictures.h"

#include <QFile>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QtMath>

#include "app/picture_art.h"

namespace fenlio::app {
namespace {

QMutex folderMutex;
QString folder = QStringLiteral(":/pictures");

// Returns a copy, so the lock is released before any file is read.
QString currentFolder() {
  QMutexLocker lock(&folderMutex);
  return folder;
}

// Reads "<name>.png" or "<name>@2x.png"; a missing or undecodable file, or one
// of an unexpected size, gives a null image so the caller draws instead.
QImage readResource(const QString& name, int scale) {
  const QString path =
      currentFolder() + "/" + name + (scale == 1 ? QString() : QStringLiteral("@%1x").arg(scale)) + ".png";
  QImage img(path);
  // A name without a known size skips the size test, so any image that decodes is accepted for it.
  const QSize expected = art::pictureSize(name) * scale;
  if (img.isNull() || (!expected.isEmpty() && img.size() != expected)) return {};
  img.setDevicePixelRatio(scale);
  return img;
}

}  // namespace

void setPictureFolder(const QString& f) {
  QMutexLocker lock(&folderMutex);
  folder = f;
}

QPixmap picture(const QString& name, qreal devicePixelRatio) {
  // There is no step between the scales: a ratio of 1.25 already takes the 2x picture, and so does
  // 3.
  const int scale = devicePixelRatio > 1.0 ? 2 : 1;
  QImage img = readResource(name, scale);
  if (img.isNull()) img = art::drawPicture(name, scale);
  return QPixmap::fromImage(img);
}

QIcon pictureIcon(const QString& name) {
  QIcon icon;
  for (int scale : {1, 2}) {
    QImage img = readResource(name, scale);
    if (img.isNull()) img = art::drawPicture(name, scale);
    if (!img.isNull()) icon.addPixmap(QPixmap::fromImage(img));
  }
  return icon;
}

QIcon programIcon() {
  QIcon icon;
  for (int size : art::programIconSizes()) {
    QImage img(currentFolder() + QStringLiteral("/icon_%1.png").arg(size));
    if (img.isNull() || img.width() != size || img.height() != size) img = art::drawProgramIcon(size);
    icon.addPixmap(QPixmap::fromImage(img));
  }
  return icon;
}

}  // namespace fenlio::app
