#pragma once
// One running copy of the program per data folder and user. Two copies
// would share the autosaved list and overwrite each other's; so the first
// copy holds a lock file in the data folder and listens on a local socket,
// and a second start asks it to bring its window to the front and ends.
//
//   SingleInstance instance(dataFolder);
//   switch (instance.claim()) { ... }   // HandedOver: end with status 0
//   connect(&instance, &SingleInstance::activationRequested, &window, &MainWindow::bringToFront);
#include <QLockFile>
#include <QObject>
#include <QString>
#include <functional>

class QLocalServer;

namespace fenlio::app {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  explicit SingleInstance(const QString& dataFolder, QObject* parent = nullptr);
  ~SingleInstance() override;

  enum class Claim {
    Only,        // this is the only copy on the folder; it now answers later starts
    HandedOver,  // another copy holds it and was asked to come to the front: end
    NoAnswer,    // another copy holds it but does not answer (hung, or still starting): end
  };
  // A lock left by a copy that died is taken over. Qt knows one by a
  // number no process has (or one of another program's name); numbers are
  // handed out again, under wine at once and often to the next start
  // itself, so a lock naming this process, or a process that started after
  // the lock was written, is left by a copy that is gone too.
  Claim claim();

  // Gives the folder up: a copy that only shows why it could not start
  // must not keep the next start from starting.
  void release();

  // The local socket's name, derived from the folder and the user.
  QString serverName() const { return serverName_; }
  QString lockPath() const { return lockPath_; }

  // Where a line about the claim goes (a lock that cannot be made, a copy
  // that does not answer): standard error, as UTF-8, unless set.
  void setReport(std::function<void(const QString&)> report) { report_ = std::move(report); }

 signals:
  // A later start asked for the window.
  void activationRequested();

 private:
  bool removeLockOfAGoneCopy();
  bool askRunningCopy();
  void listen();

  QString lockPath_;
  QString serverName_;
  QLockFile lock_;
  QLocalServer* server_ = nullptr;
  std::function<void(const QString&)> report_;
};

// What a start tells the user when the running copy does not answer.
inline const QString kRunningCopyNoAnswer =
    QStringLiteral("Fenlio 已经在运行，但没有响应。\n请等它启动完成，或结束它之后再启动。");

}  // namespace fenlio::app
