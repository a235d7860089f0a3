#include "app/problem_line.h"

#include <QTextOption>
#include <algorithm>

namespace fenlio::app {

ProblemLine::ProblemLine(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setFrameShape(QFrame::NoFrame);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setStyleSheet(QStringLiteral("QPlainTextEdit { color: #c00; background: transparent; }"));
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  setFixedHeight(heightFor(1));
  setVisible(false);
}

void ProblemLine::showProblems(const QStringList& problems) {
  QStringList shown;
  for (const QString& p : problems) shown << (p.size() > kShownProblemLength ? p.left(kShownProblemLength) + QStringLiteral("……") : p);
  const QString text = shown.join(QLatin1Char('\n'));
  if (toPlainText() != text) setPlainText(text);
  // As many lines as there are problems, up to a few; a longer text scrolls.
  const int lines = std::clamp(static_cast<int>(problems.size()), 1, kShownProblemLines);
  setFixedHeight(heightFor(lines));
  setVisible(!problems.isEmpty());
}

int ProblemLine::heightFor(int lines) const {
  // The slack keeps the scroll bar away while the lines fit.
  return fontMetrics().lineSpacing() * lines + 2 * frameWidth() + 2 * static_cast<int>(document()->documentMargin()) + 6;
}

QSize ProblemLine::sizeHint() const { return {100, height()}; }

QSize ProblemLine::minimumSizeHint() const { return {0, sizeHint().height()}; }

}  // namespace fenlio::app
