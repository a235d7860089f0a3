#include "sim/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace fenlio::sim {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  return addr;
}

int boundPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

}  // namespace

int unusedLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Binding to port 0 makes the kernel pick a free port. Closing the socket gives it up again, so
  // another process may take it before the caller does.
  sockaddr_in addr = loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int port = boundPort(fd);
  ::close(fd);
  return port;
}

int connectToLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

int LoopbackAcceptor::start(int port, Serve serve) {
  serve_ = std::move(serve);
  listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = loopback(port);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 128) != 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    return -1;
  }
  port_ = boundPort(listenFd_);
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return port_;
}

void LoopbackAcceptor::stop() {
  stopping_ = true;
  // The order matters: once the accept loop has ended no session can be added, so reap(true) sees
  // them all, and the descriptor is closed only after nothing polls it.
  if (acceptThread_.joinable()) acceptThread_.join();
  reap(true);
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
}

void LoopbackAcceptor::acceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) {
      reap(false);
      continue;
    }
    const int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // On the heap, so that the pointer the thread holds stays valid while the session's owner
    // moves between lists.
    auto session = std::make_unique<Session>();
    Session* s = session.get();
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
  // Joining happens outside the lock, so a slow connection does not hold up mutex_.
  for (auto& s : ended) s->thread.join();
}

}  // namespace fenlio::sim
