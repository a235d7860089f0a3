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
  // The tray's menu stays within reach while the box is open: a second
  // request is the same question, not a second box.
  if (asking_) return;
  asking_ = true;
  const bool underway = runUnderway_ && runUnderway_();
  bool ends = false;
  // Nothing is saved and no run is stopped before the one answer.
  if (unsaved_ && unsaved_()) {
    switch (prompter_.askSave(window_, underway)) {
      case Prompter::SaveAnswer::Save:
        ends = save_ && save_();
        break;
      case Prompter::SaveAnswer::Discard:
        ends = true;
        break;
      case Prompter::SaveAnswer::Cancel:
        break;
    }
  } else {
    ends = prompter_.confirmExit(window_, underway);
  }
  asking_ = false;
  if (!ends) return;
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
  // Runs no destructors or atexit handlers, hence the flushing here and the icon's removal
  // beforehand.
  std::_Exit(code);
}

}  // namespace fenlio::app
