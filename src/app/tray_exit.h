#pragma once
// The tray icon with its menu "系统菜单", closing to the tray, the exit
// confirmation, and the memory timer "内存_优化".
#include <QIcon>
#include <QObject>
#include <functional>
#include <string>

class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWidget;

namespace fenlio::app {

class Prompter;

class TrayExit : public QObject {
  Q_OBJECT
 public:
  TrayExit(QWidget* window, Prompter& prompter, QObject* parent = nullptr);
  ~TrayExit() override;

  // Adds the icon with the window caption as its tip.
  void installTray(const QIcon& icon, const QString& caption);
  QSystemTrayIcon* trayIcon() const { return tray_; }
  QMenu* systemMenu() const { return menu_; }

  // True when closing the window can hide it: the desktop has a
  // notification area and the icon is in it. Otherwise nobody could reach a
  // hidden window, and closing asks the exit confirmation instead.
  bool canHideToTray() const;
  // Handles the window's close request; true when the close must be refused.
  void onCloseRequest();

  // Shows the confirmation; "确 定" ends the program at once.
  void confirmExit();

  // Tray mouse events: a double click restores the window.
  void onTrayActivated(int reason);

  // Starts the 3000 ms timer that trims the heap and puts the icon back when
  // the notification area was re-created.
  void startMemoryTimer();
  QTimer* memoryTimer() const { return timer_; }
  void onMemoryTimer();

  // Hooks: whether a generation run is under way (the confirmation then warns
  // that its package will not be written), how the program ends, and whether
  // the desktop has a notification area.
  void setRunUnderway(std::function<bool()> predicate) { runUnderway_ = std::move(predicate); }
  void setExitProgram(std::function<void(int)> exitProgram) { exitProgram_ = std::move(exitProgram); }
  void setTrayAvailable(std::function<bool()> available) { trayAvailable_ = std::move(available); }

 signals:
  // The icon was added again after the notification area came back.
  void iconReadded();

 private:
  QWidget* window_;
  Prompter& prompter_;
  QSystemTrayIcon* tray_ = nullptr;
  QMenu* menu_ = nullptr;
  QTimer* timer_ = nullptr;
  bool installed_ = false;
  bool trayWasAvailable_ = false;
  std::function<bool()> runUnderway_;
  std::function<void(int)> exitProgram_;
  std::function<bool()> trayAvailable_;
};

// Ends the process at once, without waiting for workers: the confirmation's
// "确 定". Flushes the standard streams first.
[[noreturn]] void endProgramNow(int code);

// The caption cut to at most `maxBytes` bytes in GBK, never inside a character.
QString clipToGbkBytes(const QString& text, std::size_t maxBytes);

// Binds every thread of the process to its first allowed processor; threads
// started later inherit it. False when the system refused.
bool bindToFirstProcessor();

// Gives freed heap memory back to the system.
void trimHeap();

}  // namespace fenlio::app
