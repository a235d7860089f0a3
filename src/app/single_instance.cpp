#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <cstdio>

#include "platform/process.h"

namespace fenlio::app {

namespace {
const QByteArray kShowRequest = "show\n";

QString nameFor(const QString& folder) {
  const QString canonical = QFileInfo(folder).absoluteFilePath();
  const QByteArray digest = QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
  return QStringLiteral("fenlio-%1-%2").arg(QString::fromStdString(fenlio::platform::userKey())).arg(QString::fromLatin1(digest));
}
}  // namespace

SingleInstance::SingleInstance(const QString& dataFolder, QObject* parent)
    : QObject(parent),
      lockPath_(QDir(dataFolder).filePath(QStringLiteral("fenlio.lock"))),
      serverName_(nameFor(dataFolder)),
      lock_(lockPath_) {
  // Only a copy that is gone leaves a lock behind; its age says nothing.
  lock_.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::release() {
  if (server_ != nullptr) {
    server_->close();
    delete server_;
    server_ = nullptr;
  }
  if (lock_.isLocked()) lock_.unlock();
}

SingleInstance::Claim SingleInstance::claim() {
  QDir().mkpath(QFileInfo(lockPath_).absolutePath());
  if (lock_.tryLock(0)) {
    listen();
    return Claim::Only;
  }
  if (lock_.error() != QLockFile::LockFailedError) {
    // The folder cannot hold a lock: nobody can tell copies apart there.
    std::fprintf(stderr, "fenlio: cannot lock %s; not checking for a running copy\n", qPrintable(lockPath_));
    return Claim::Only;
  }
  if (askRunningCopy()) return Claim::HandedOver;
  std::fprintf(stderr, "fenlio: another copy holds %s but did not answer\n", qPrintable(lockPath_));
  return Claim::NoAnswer;
}

bool SingleInstance::askRunningCopy() {
  // The running copy listens right after it took the lock; give it a moment.
  const QDeadlineTimer deadline(5000);
  while (!deadline.hasExpired()) {
    QLocalSocket socket;
    socket.connectToServer(serverName_);
    if (socket.waitForConnected(1000)) {
      socket.write(kShowRequest);
      const bool sent = socket.waitForBytesWritten(2000);
      socket.disconnectFromServer();
      return sent;
    }
    QThread::msleep(100);
  }
  return false;
}

void SingleInstance::listen() {
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // A socket file left by a copy that died would refuse the name.
  QLocalServer::removeServer(serverName_);
  if (!server_->listen(serverName_)) {
    std::fprintf(stderr, "fenlio: cannot listen on %s: %s\n", qPrintable(serverName_),
                 qPrintable(server_->errorString()));
    return;
  }
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        // Only the one request is understood; anything else is dropped.
        if (!socket->canReadLine()) {
          if (socket->bytesAvailable() > 64) socket->abort();
          return;
        }
        if (socket->readLine(64) == kShowRequest) emit activationRequested();
        socket->disconnectFromServer();
      });
    }
  });
}

}  // namespace fenlio::app
