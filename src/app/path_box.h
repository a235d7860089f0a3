#pragma once
// The package path box "保存路径：". It holds the whole path; while the user
// is not editing it, a path too long for the box is shown elided in the
// middle, so that both the folder's start and the file name stay in view.
// The tooltip always shows the whole path.
#include <QLineEdit>

namespace fenlio::app {

class PathBox : public QLineEdit {
  Q_OBJECT
 public:
  explicit PathBox(QWidget* parent = nullptr);

  // What the box shows while it is not being edited.
  QString shownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRect textArea() const;
};

}  // namespace fenlio::app
