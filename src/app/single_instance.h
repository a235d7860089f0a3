#pragma once
// One running copy of the program per data folder and user. Two copies
// would share the autosaved list and overwrite each other's; so the first
// copy holds a lock file in the data folder and listens on a local socket,
// and a second start asks it to bring its window to the front and ends.
//
//   SingleInstance instance(dataFolder);
//   if (!instance.claim()) return 0;   // the running copy was asked to show itself
//   connect(&instance, &SingleInstance::activationRequested, &window, &MainWindow::bringToFront);
#include <QLockFile>
#include <QObject>
#include <QString>

class QLocalServer;

namespace fenlio::app {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  explicit SingleInstance(const QString& dataFolder, QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when this is the only copy on the folder (it now answers later
  // starts). False when another copy holds it: that copy has been asked to
  // come to the front, and this one should end. A lock left by a copy that
  // died is taken over.
  bool claim();

  // The local socket's name, derived from the folder and the user.
  QString serverName() const { return serverName_; }
  QString lockPath() const { return lockPath_; }

 signals:
  // A later start asked for the window.
  void activationRequested();

 private:
  bool askRunningCopy();
  void listen();

  QString lockPath_;
  QString serverName_;
  QLockFile lock_;
  QLocalServer* server_ = nullptr;
};

}  // namespace fenlio::app
