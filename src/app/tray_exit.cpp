#include "app/tray_exit.h"

#include <dirent.h>
#include <malloc.h>
#include <sched.h>

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "app/prompter.h"
#include "base/text.h"

namespace fenlio::app {

TrayExit::TrayExit(QWidget* window, Prompter& prompter, QObject* parent)
    : QObject(parent), window_(window), prompter_(prompter), exitProgram_(endProgramNow), trayAvailable_([] {
        return QSystemTrayIcon::isSystemTrayAvailable();
      }) {
  tray_ = new QSystemTrayIcon(this);
  menu_ = new QMenu(QStringLiteral("系统菜单"), window_);
  menu_->setObjectName(QStringLiteral("系统菜单"));
  connect(menu_->addAction(QStringLiteral("退出程序")), &QAction::triggered, this, &TrayExit::confirmExit);
  // The right button opens the menu at the pointer (the tray shows a context menu there).
  tray_->setContextMenu(menu_);
  connect(tray_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) { onTrayActivated(static_cast<int>(reason)); });
  timer_ = new QTimer(this);
  timer_->setObjectName(QStringLiteral("内存_优化"));
  timer_->setInterval(3000);
  connect(timer_, &QTimer::timeout, this, &TrayExit::onMemoryTimer);
}

TrayExit::~TrayExit() {
  // The menu belongs to the window; the icon must not keep pointing at it.
  if (tray_ != nullptr) tray_->setContextMenu(nullptr);
}

void TrayExit::installTray(const QIcon& icon, const QString& caption) {
  tray_->setIcon(icon);
  tray_->setToolTip(clipToGbkBytes(caption, 127));
  trayWasAvailable_ = trayAvailable_();
  tray_->show();
  installed_ = true;
}

bool TrayExit::canHideToTray() const { return installed_ && tray_->isVisible() && trayAvailable_(); }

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
  // Take the icon out of the notification area before the process goes.
  tray_->hide();
  exitProgram_(0);
}

void TrayExit::onTrayActivated(int reason) {
  if (reason != QSystemTrayIcon::DoubleClick) return;
  window_->showNormal();
  window_->raise();
  window_->activateWindow();
}

void TrayExit::startMemoryTimer() { timer_->start(); }

void TrayExit::onMemoryTimer() {
  trimHeap();
  // When the notification area comes back (the panel restarted), add the icon again.
  const bool available = trayAvailable_();
  if (installed_ && available && !trayWasAvailable_) {
    tray_->hide();
    tray_->show();
    emit iconReadded();
  }
  trayWasAvailable_ = available;
}

void endProgramNow(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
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
