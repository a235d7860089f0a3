#include "app/problem_line.h"

#include <QTextOption>

namespace fenlio::app {

ProblemLine::ProblemLine(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setFrameShape(QFrame::NoFrame);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setStyleSheet(QStringLiteral("QPlainTextEdit { color: #c00; background: transparent; }"));
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  setFixedHeight(sizeHint().height());
  setVisible(false);
}

void ProblemLine::showProblems(const QStringList& problems) {
  QStringList shown;
  for (const QString& p : problems) shown << (p.size() > kShownProblemLength ? p.left(kShownProblemLength) + QStringLiteral("……") : p);
  const QString text = shown.join(QLatin1Char('\n'));
  if (toPlainText() != text) setPlainText(text);
  setVisible(!problems.isEmpty());
}

QSize ProblemLine::sizeHint() const {
  // Room for a few lines; more scroll.
  const int lines = kShownProblemLines;
  return {100, fontMetrics().lineSpacing() * lines + 2 * frameWidth() + 8};
}

QSize ProblemLine::minimumSizeHint() const { return {0, sizeHint().height()}; }

}  // namespace fenlio::app
