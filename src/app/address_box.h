#pragma once
// The address box on the collection tab. A click clears any of the three
// prompts; leaving it empty puts back the prompt of the current mode.
#include <QLineEdit>

namespace fenlio::app {

class InputMode;

class AddressBox : public QLineEdit {
  Q_OBJECT
 public:
  AddressBox(const InputMode& mode, QWidget* parent = nullptr);

  void onAddressClicked();
  void onAddressLeft();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // True while a popup of the box itself (its context menu) is open.
  bool ownPopupOpen() const;

  const InputMode& mode_;
};

}  // namespace fenlio::app
