/*
 * Paints a long path with its middle elided while the box lacks focus. The stored text is never
 * shortened, so text() still returns the full path.
 */
#include "app/path_box.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace fenlio::app {

namespace {
// QLineEdit's own inner margin around its text.
constexpr int kHorizontalMargin = 2;
}  // namespace

PathBox::PathBox(QWidget* parent) : QLineEdit(parent) {
  setObjectName(QStringLiteral("packagePath"));
  connect(this, &QLineEdit::textChanged, this, [this](const QString& text) { setToolTip(text); });
}

QRect PathBox::textArea() const {
  // Follows the style's content rectangle, less the text margins, so the elided text sits where
  // QLineEdit would draw its own.
  QStyleOptionFrame option;
  initStyleOption(&option);
  QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
  r = r.marginsRemoved(textMargins());
  return r.adjusted(kHorizontalMargin, 0, -kHorizontalMargin, 0);
}

QString PathBox::shownText() const {
  if (hasFocus()) return text();
  return fontMetrics().elidedText(text(), Qt::ElideMiddle, textArea().width());
}

void PathBox::paintEvent(QPaintEvent* event) {
  const QString shown = shownText();
  // When nothing was cut, or the box has focus, QLineEdit paints itself, with cursor and
  // selection. The code below draws only frame and text.
  if (shown == text()) {
    QLineEdit::paintEvent(event);
    return;
  }
  QPainter p(this);
  QStyleOptionFrame option;
  initStyleOption(&option);
  style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &p, this);
  p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
  p.drawText(textArea(), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

}  // namespace fenlio::app
