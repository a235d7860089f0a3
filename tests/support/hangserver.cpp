#include "support/hangserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/connserver.h"

namespace fenlio::testing {

HangServer::HangServer(std::string reply) : reply_(std::move(reply)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0) return;
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

HangServer::~HangServer() {
  stopping_ = true;
  if (acceptThread_.joinable()) acceptThread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(connections_);
  }
  for (auto& t : threads) t.join();
  if (listenFd_ >= 0) ::close(listenFd_);
}

void HangServer::acceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void HangServer::serve(int fd) {
  std::string data;
  bool answered = false;
  while (!stopping_) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      std::lock_guard lock(mutex_);
      if (!answered) ++closedByPeer_;
      changed_.notify_all();
      break;
    }
    data.append(buf, static_cast<std::size_t>(n));
    while (const std::size_t len = httpRequestLength(data)) {
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(data.substr(0, len));
        changed_.notify_all();
      }
      data.erase(0, len);
      if (!reply_.empty()) {
        ::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        answered = true;
        ::shutdown(fd, SHUT_WR);
      }
    }
  }
  ::close(fd);
}

std::vector<std::string> HangServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int HangServer::closedByPeer() const {
  std::lock_guard lock(mutex_);
  return closedByPeer_;
}

bool HangServer::waitForRequests(int n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return static_cast<int>(requests_.size()) >= n; });
}

bool HangServer::waitForClosedByPeer(int n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return closedByPeer_ >= n; });
}

}  // namespace fenlio::testing
