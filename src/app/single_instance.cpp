#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QDateTime>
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

// As UTF-8 bytes: through the ANSI code page Windows would make the Chinese "?".
void toStandardError(const QString& line) { std::fprintf(stderr, "fenlio: %s\n", qUtf8Printable(line)); }

QString lockProblem(QLockFile::LockError error) {
  return error == QLockFile::PermissionError ? QStringLiteral("没有写入权限") : QStringLiteral("原因不明");
}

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
      lock_(lockPath_),
      report_(toStandardError) {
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
  if (lock_.tryLock(0) ||
      (lock_.error() == QLockFile::LockFailedError && removeLockOfAGoneCopy() && lock_.tryLock(0))) {
    listen();
    return Claim::Only;
  }
  if (lock_.error() != QLockFile::LockFailedError) {
    // The folder cannot hold a lock: nobody can tell copies apart there.
    report_(QStringLiteral("无法在数据文件夹中建立锁文件 %1（%2），不检查本程序是否已经在运行")
            .arg(QDir::toNativeSeparators(lockPath_), lockProblem(lock_.error())));
    return Claim::Only;
  }
  if (askRunningCopy()) return Claim::HandedOver;
  report_(QStringLiteral("另一个正在运行的本程序占用着 %1，但它没有应答").arg(QDir::toNativeSeparators(lockPath_)));
  return Claim::NoAnswer;
}

bool SingleInstance::removeLockOfAGoneCopy() {
  // Qt's own removal of a stale lock takes this one first: two starts never
  // both judge and remove, nor one remove the lock the other just made.
  QLockFile judging(lockPath_ + QStringLiteral(".rmlock"));
  if (!judging.tryLock(0)) return false;
  qint64 pid = 0;
  QString host;
  QString program;
  if (!lock_.getLockInfo(&pid, &host, &program)) return false;
  // Numbers of another machine (a shared folder) say nothing about this one's.
  if (!host.isEmpty() && host != QString::fromStdString(platform::computerName())) return false;
  const QDateTime written = QFileInfo(lockPath_).lastModified();
  if (!written.isValid()) return false;
  if (pid != platform::processId() && !platform::processStartedAfter(pid, written.toMSecsSinceEpoch())) return false;
  // A copy still running holds its lock open and Qt's removal then fails
  // (Windows: the file is not shared for deleting; POSIX: its flock), so a
  // lock held by this very process or a running copy stays all the same.
  return lock_.removeStaleLockFile();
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
    report_(QStringLiteral("无法接收再次启动的请求（%1：%2）：再次启动本程序时，不会把这个窗口带到前面")
            .arg(serverName_, server_->errorString()));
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
