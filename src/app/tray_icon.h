#pragma once
// The program's icon in the notification area with its menu "系统菜单".
// It only reports what the user asked for; the window decides what to do.
//
// Desktops differ in what a click on the icon reports: the classic X11 tray
// sends a double click, the StatusNotifierItem tray (KDE Plasma, XFCE,
// GNOME with the AppIndicator extension) only ever sends a single click.
// Either asks for the window, so it comes back on every desktop.
#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>
#include <functional>

class QMenu;
class QWidget;

namespace fenlio::app {

class TrayIcon : public QObject {
  Q_OBJECT
 public:
  // The menu is made a child of `menuOwner` (the main window).
  explicit TrayIcon(QWidget* menuOwner, QObject* parent = nullptr);
  ~TrayIcon() override;

  // Puts the icon into the notification area with the window caption as its tip.
  void install(const QIcon& icon, const QString& caption);
  // Takes the icon out of the notification area (before the process ends).
  void remove();

  // True when the user can reach the window through the icon: it is
  // installed and shown, and the desktop has a notification area.
  bool reachable() const;

  // Puts the icon back when the notification area came back (the panel
  // restarted); call it now and then.
  void recheck();

  QSystemTrayIcon* icon() const { return tray_; }
  QMenu* menu() const { return menu_; }

  // What a click reported by the tray asks for.
  void onActivated(QSystemTrayIcon::ActivationReason reason);

  // For tests: whether the desktop has a notification area.
  void setAvailability(std::function<bool()> available) { available_ = std::move(available); }

 signals:
  // "显示主窗口", or a click or double click on the icon.
  void activationRequested();
  // "退出程序".
  void exitRequested();
  // The icon was added again after the notification area came back.
  void iconReadded();

 private:
  QSystemTrayIcon* tray_;
  QMenu* menu_;
  bool installed_ = false;
  bool wasAvailable_ = false;
  std::function<bool()> available_;
};

// The caption cut to at most `maxBytes` bytes in GBK, never inside a
// character (the tray's tip holds 127 bytes).
QString clipToGbkBytes(const QString& text, std::size_t maxBytes);

}  // namespace fenlio::app
