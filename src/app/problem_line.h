#pragma once
// The red line under a settings tab that says what does not hold, one
// problem a line. It wraps anywhere (a pasted number or a long word has no
// place to break) and scrolls past a few lines, so that no text, however
// long, widens or lengthens the window.
#include <QPlainTextEdit>
#include <QStringList>

namespace fenlio::app {

class ProblemLine : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit ProblemLine(QWidget* parent = nullptr);

  // Shows the lines (each through shortProblem); hidden when there are none.
  void showProblems(const QStringList& problems);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int heightFor(int lines) const;
  void fitHeight();
};

// A problem as shown: a quoted entry longer than kShownQuoteLength keeps its
// start (the reason after it stays readable), and the whole is cut to
// kShownProblemLength characters.
QString shortProblem(const QString& problem);

inline constexpr int kShownQuoteLength = 24;
inline constexpr int kShownProblemLength = 200;
inline constexpr int kShownProblemLines = 3;

}  // namespace fenlio::app
