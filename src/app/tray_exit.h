#pragma once
// Closing the main window to the tray, the exit confirmation, and the memory
// timer "内存_优化".
#include <QObject>
#include <functional>

class QTimer;
class QWidget;

namespace fenlio::app {

class Prompter;
class TrayIcon;

class TrayExit : public QObject {
  Q_OBJECT
 public:
  TrayExit(QWidget* window, Prompter& prompter, TrayIcon& tray, QObject* parent = nullptr);

  // True when closing the window can hide it: the icon is where the user
  // can click it. Otherwise nobody could reach a hidden window, and closing
  // asks the exit confirmation instead.
  bool canHideToTray() const;
  // Handles the window's close request (the close itself is always refused).
  void onCloseRequest();

  // Shows the confirmation; "确 定" ends the program at once. With unsaved
  // settings the one box asks about them too: "保存" saves and ends (a
  // refused save keeps the program), "不保存" ends, "取消" changes nothing.
  void confirmExit();

  // Starts the 3000 ms timer that trims the heap and puts the tray icon
  // back when the notification area was re-created.
  void startMemoryTimer();
  QTimer* memoryTimer() const { return timer_; }
  void onMemoryTimer();

  // Hooks: whether a generation run is under way (the confirmation then warns
  // that its package will not be written) and how the program ends.
  void setRunUnderway(std::function<bool()> predicate) { runUnderway_ = std::move(predicate); }
  void setExitProgram(std::function<void(int)> exitProgram) { exitProgram_ = std::move(exitProgram); }
  // The settings page: whether it holds changes not in the file, and its
  // save at exit (true once the whole page is in the file).
  void setSettingsHooks(std::function<bool()> unsaved, std::function<bool()> save) {
    unsaved_ = std::move(unsaved);
    save_ = std::move(save);
  }

 private:
  QWidget* window_;
  Prompter& prompter_;
  TrayIcon& tray_;
  QTimer* timer_ = nullptr;
  std::function<bool()> runUnderway_;
  std::function<void(int)> exitProgram_;
  std::function<bool()> unsaved_;
  std::function<bool()> save_;
  bool asking_ = false;
};

// Ends the process at once, without waiting for workers: the confirmation's
// "确 定". Flushes the standard streams first.
[[noreturn]] void endProgramNow(int code);

}  // namespace fenlio::app
