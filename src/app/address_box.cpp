#include "app/address_box.h"

#include <QApplication>
#include <QFocusEvent>
#include <QMouseEvent>

#include "app/input_mode.h"

namespace fenlio::app {

AddressBox::AddressBox(const InputMode& mode, QWidget* parent) : QLineEdit(parent), mode_(mode) {
  setObjectName(QStringLiteral("addressBox"));
  setText(QStringLiteral("请输入宝贝地址"));
}

void AddressBox::onAddressClicked() {
  if (isPlaceholder(text().toStdString())) clear();
}

void AddressBox::onAddressLeft() {
  if (text().isEmpty()) setText(QString::fromStdString(placeholderFor(mode_.get())));
}

void AddressBox::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) onAddressClicked();
  QLineEdit::mousePressEvent(event);
}

void AddressBox::focusOutEvent(QFocusEvent* event) {
  // The box's own context menu takes the focus while it is open; the user
  // is still in the box, about to "粘贴" into it.
  if (event->reason() != Qt::PopupFocusReason || !ownPopupOpen()) onAddressLeft();
  QLineEdit::focusOutEvent(event);
}

bool AddressBox::ownPopupOpen() const {
  // A popup is a window of its own: follow its parents, not the window.
  for (const QWidget* w = QApplication::activePopupWidget(); w != nullptr; w = w->parentWidget()) {
    if (w == this) return true;
  }
  return false;
}

}  // namespace fenlio::app
