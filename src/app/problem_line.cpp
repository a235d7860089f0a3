#include "app/problem_line.h"

#include <QTextOption>
#include <algorithm>

namespace fenlio::app {

QString shortProblem(const QString& problem) {
  QString out;
  int from = 0;
  while (true) {
    const int open = problem.indexOf(QChar(0x201c), from);
    const int close = open < 0 ? -1 : problem.indexOf(QChar(0x201d), open + 1);
    if (close < 0) break;
    out += problem.mid(from, open + 1 - from);
    const QString quoted = problem.mid(open + 1, close - open - 1);
    out += quoted.size() > kShownQuoteLength ? quoted.left(kShownQuoteLength) + QStringLiteral("……") : quoted;
    from = close;
  }
  out += problem.mid(from);
  return out.size() > kShownProblemLength ? out.left(kShownProblemLength) + QStringLiteral("……") : out;
}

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
  for (const QString& p : problems) shown << shortProblem(p);
  const QString text = shown.join(QLatin1Char('\n'));
  if (toPlainText() != text) setPlainText(text);
  fitHeight();
  setVisible(!problems.isEmpty());
}

void ProblemLine::fitHeight() {
  // As many lines as the text takes at this width, up to a few; more scroll.
  const int width = std::max(1, viewport()->width() - 2 * static_cast<int>(document()->documentMargin()));
  int lines = 0;
  for (const QString& line : toPlainText().split(QLatin1Char('\n'))) {
    lines += std::max(1, (fontMetrics().horizontalAdvance(line) + width - 1) / width);
  }
  setFixedHeight(heightFor(std::clamp(lines, 1, kShownProblemLines)));
}

void ProblemLine::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  fitHeight();
}

int ProblemLine::heightFor(int lines) const {
  // The slack keeps the scroll bar away while the lines fit.
  return fontMetrics().lineSpacing() * lines + 2 * frameWidth() + 2 * static_cast<int>(document()->documentMargin()) + 6;
}

QSize ProblemLine::sizeHint() const { return {100, height()}; }

QSize ProblemLine::minimumSizeHint() const { return {0, sizeHint().height()}; }

}  // namespace fenlio::app
