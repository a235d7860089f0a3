#pragma once
// The program's own pictures, drawn with QPainter. The tool that writes the
// PNG resources uses these, and the program falls back to them when a
// resource cannot be read, so a damaged resource never leaves a blank.
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

namespace fenlio::app::art {

// Pictures drawn at a scale: 1 for normal and 2 for high-DPI screens.
QStringList pictureNames();
// The picture's size in device-independent pixels; empty for unknown names.
QSize pictureSize(const QString& name);
// The picture at `scale` (its pixel size is pictureSize * scale); null for unknown names.
QImage drawPicture(const QString& name, int scale);

// The program icon as a square of `pixels`.
QImage drawProgramIcon(int pixels);
// The sizes the icon ships in.
QList<int> programIconSizes();

}  // namespace fenlio::app::art
