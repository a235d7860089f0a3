#include "app/tray_icon.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

#include "base/text.h"

namespace fenlio::app {

TrayIcon::TrayIcon(QWidget* menuOwner, QObject* parent)
    : QObject(parent), available_([] { return QSystemTrayIcon::isSystemTrayAvailable(); }) {
  tray_ = new QSystemTrayIcon(this);
  tray_->setObjectName(QStringLiteral("trayIcon"));
  menu_ = new QMenu(QStringLiteral("系统菜单"), menuOwner);
  menu_->setObjectName(QStringLiteral("系统菜单"));
  connect(menu_->addAction(QStringLiteral("显示主窗口")), &QAction::triggered, this, &TrayIcon::activationRequested);
  connect(menu_->addAction(QStringLiteral("退出程序")), &QAction::triggered, this, &TrayIcon::exitRequested);
  // The right button opens the menu at the pointer (the tray shows a context menu there).
  tray_->setContextMenu(menu_);
  connect(tray_, &QSystemTrayIcon::activated, this, &TrayIcon::onActivated);
}

TrayIcon::~TrayIcon() {
  // The menu belongs to the window; the icon must not keep pointing at it.
  tray_->setContextMenu(nullptr);
}

void TrayIcon::install(const QIcon& icon, const QString& caption) {
  tray_->setIcon(icon);
  tray_->setToolTip(clipToGbkBytes(caption, 127));
  wasAvailable_ = available_();
  tray_->show();
  installed_ = true;
}

void TrayIcon::remove() { tray_->hide(); }

bool TrayIcon::reachable() const { return installed_ && tray_->isVisible() && available_(); }

void TrayIcon::recheck() {
  const bool available = available_();
  if (installed_ && available && !wasAvailable_) {
    tray_->hide();
    tray_->show();
    emit iconReadded();
  }
  wasAvailable_ = available;
}

void TrayIcon::onActivated(QSystemTrayIcon::ActivationReason reason) {
  // A single click is all a StatusNotifierItem host reports; where double
  // clicks are reported the first click has brought the window back already.
  if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) emit activationRequested();
}

QString clipToGbkBytes(const QString& text, std::size_t maxBytes) {
  const std::string gbk = text::utf8ToGbk(text.toStdString());
  if (gbk.size() <= maxBytes) return text;
  std::size_t end = 0;
  while (end < gbk.size()) {
    const std::size_t next = end + text::gbkCharLength(gbk, end);
    if (next > maxBytes) break;
    end = next;
  }
  return QString::fromStdString(text::gbkToUtf8(gbk.substr(0, end)));
}

}  // namespace fenlio::app
