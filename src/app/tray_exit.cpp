#include "app/tray_exit.h"

#include <dirent.h>
#include <malloc.h>
#include <sched.h>

#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "app/prompter.h"
#include "app/tray_icon.h"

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
  trimHeap();
  tray_.recheck();
}

void endProgramNow(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

bool bindToFirstProcessor() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  int first = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      first = cpu;
      break;
    }
  }
  if (first < 0) return false;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  // sched_setaffinity binds one thread: walk every thread the process has.
  bool ok = true;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      const long tid = std::strtol(entry->d_name, nullptr, 10);
      if (tid <= 0) continue;
      if (sched_setaffinity(static_cast<pid_t>(tid), sizeof one, &one) != 0) ok = false;
    }
    closedir(dir);
  } else {
    ok = sched_setaffinity(0, sizeof one, &one) == 0;
  }
  return ok;
}

void trimHeap() { malloc_trim(0); }

}  // namespace fenlio::app
