/*
 * Opens loopback sockets and runs a listener that gives each accepted connection its own thread.
 * start binds the socket before it launches the accept loop, which joins finished sessions in idle
 * moments; stop ends that loop first, then waits for the sessions that remain.
 */
#include "sim/loopback.h"

#include "sim/sockets.h"

namespace fenlio::sim {

int unusedLoopbackPort() {
  const int fd = net::tcpSocket();
  net::bindLoopback(fd, 0, false, 0);
  const int port = net::localPort(fd);
  net::closeSocket(fd);
  return port;
}

int connectToLoopback(int port) {
  const int fd = net::tcpSocket();
  if (fd < 0) return -1;
  if (!net::connectLoopback(fd, port)) {
    net::closeSocket(fd);
    return -1;
  }
  net::noDelay(fd);
  return fd;
}

int LoopbackAcceptor::start(int port, Serve serve) {
  serve_ = std::move(serve);
  listenFd_ = net::tcpSocket();
  if (listenFd_ < 0 || !net::bindLoopback(listenFd_, port, true, 128)) {
    net::closeSocket(listenFd_);
    listenFd_ = -1;
    return -1;
  }
  port_ = net::localPort(listenFd_);
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return port_;
}

void LoopbackAcceptor::stop() {
  stopping_ = true;
  // The accept thread is joined first, so no session can be added once reap(true) has emptied the
  // list.
  if (acceptThread_.joinable()) acceptThread_.join();
  reap(true);
  net::closeSocket(listenFd_);
  listenFd_ = -1;
}

void LoopbackAcceptor::acceptLoop() {
  while (!stopping_) {
    if (!net::readable(listenFd_, 20)) {
      reap(false);
      continue;
    }
    const int fd = net::acceptConnection(listenFd_);
    if (fd < 0) continue;
    net::noDelay(fd);
    auto session = std::make_unique<Session>();
    Session* s = session.get();
    // The thread keeps a raw pointer to its Session, which stays valid because reap joins the
    // thread before the Session is freed.
    s->thread = std::thread([this, s, fd] {
      serve_(fd);
      s->done = true;
    });
    std::lock_guard lock(mutex_);
    sessions_.push_back(std::move(session));
  }
}

// Joins the threads of connections that have ended (of all, when stopping).
void LoopbackAcceptor::reap(bool all) {
  std::list<std::unique_ptr<Session>> ended;
  {
    std::lock_guard lock(mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if (all || (*it)->done.load()) {
        ended.push_back(std::move(*it));
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joined outside the lock, since this can block until serve_ returns.
  for (auto& s : ended) s->thread.join();
}

}  // namespace fenlio::sim
