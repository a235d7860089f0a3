#pragma once
// The program's pictures from its resources, at the screen's scale, with the
// drawn originals as the fallback for a resource that cannot be read.
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace fenlio::app {

// "tool_start", "banner_help", "splash", ... at the given device pixel ratio.
QPixmap picture(const QString& name, qreal devicePixelRatio = 1.0);
// An icon holding the 1x and 2x pictures.
QIcon pictureIcon(const QString& name);
// The program icon in all its sizes.
QIcon programIcon();

// For tests: the resource folder to read from (":/pictures" by default).
void setPictureFolder(const QString& folder);

}  // namespace fenlio::app
