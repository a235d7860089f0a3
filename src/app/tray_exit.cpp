#include "app/tray_exit.h"

#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "app/prompter.h"
#include "app/tray_icon.h"
#include "platform/process.h"

namespace fenlio::app {

TrayExit::TrayExit(QWidget* window, Prompter& prompter, TrayIcon& tray, QObject* parent)
    : QObject(parent), window_(window), prompter_(prompter), tray_(tray), exitProgram_(endProgramNow) {
  timer_ = new QTimer(this);
  timer_->setObjectName(QStringLiteral("内存_优化"));
  timer_->setInterval(3000);
  connect(timer_, &QTimer::timeout, this, &TrayExit::onMemoryTimer);
}

bool TrayExit::canHideToTray() const { return tray_.reachable(); }

void TrayExit::onCloseRequest() {
  if (canHideToTray()) {
    window_->hide();
    return;
  }
  confirmExit();
}

void TrayExit::confirmExit() {
  const bool underway = runUnderway_ && runUnderway_();
  if (!prompter_.confirmExit(window_, underway)) return;
  if (beforeExit_ && !beforeExit_()) return;
  // Take the icon out of the notification area before the process goes.
  tray_.remove();
  exitProgram_(0);
}

void TrayExit::startMemoryTimer() { timer_->start(); }

void TrayExit::onMemoryTimer() {
  platform::trimHeap();
  tray_.recheck();
}

void endProgramNow(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace fenlio::app
