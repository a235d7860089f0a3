#pragma once
// The splash window shown while the program starts: a picture, a status
// text and a progress bar from 0 to 100. It stays on top of other windows,
// so it closes itself when any dialog of the program opens: a message must
// never sit under it where it cannot be read or answered.
#include <QWidget>

class QLabel;
class QProgressBar;

namespace fenlio::app {

class SplashWindow : public QWidget {
  Q_OBJECT
 public:
  explicit SplashWindow(QWidget* parent = nullptr);

  // Both repaint at once: start-up keeps the window thread busy between steps.
  void setStatus(const QString& text);
  void setProgress(int value);

  QString status() const;
  int progress() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QLabel* picture_;
  QLabel* status_;
  QProgressBar* progress_;
};

}  // namespace fenlio::app
