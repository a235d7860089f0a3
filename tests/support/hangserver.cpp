/*
 * Records each complete request on a loopback port, then sends the canned reply or stays silent.
 * Requests and closings are stored under the mutex and announced through changed_, which the two
 * wait functions use; what happened before the wait began counts too.
 */
#include "support/hangserver.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/connserver.h"

namespace fenlio::testing {

HangServer::HangServer(std::string reply) : reply_(std::move(reply)) {
  port_ = acceptor_.start(0, [this](int fd) { serve(fd); });
}

HangServer::~HangServer() { acceptor_.stop(); }

void HangServer::serve(int fd) {
  std::string data;
  bool answered = false;
  while (!acceptor_.stopping()) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      std::lock_guard lock(mutex_);
      // A client that closes after its answer is behaving normally, so only closings without an
      // answer are counted.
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
      // After the reply only the sending side is shut down: the client sees the end of the answer,
      // while the loop keeps reading until the client closes.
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
