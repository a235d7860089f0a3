/*
 * Records each whole request that arrives and either sends a fixed reply or stays silent until the
 * client leaves. serve() handles one connection, using httpRequestLength() to cut requests from
 * the byte stream. The request list and the close count are shared with the test under mutex_, and
 * changed_ is notified on changes so that the waitFor methods can return early.
 */
#include "support/hangserver.h"

#include "support/connserver.h"

#include "sim/sockets.h"

namespace fenlio::testing {

HangServer::HangServer(std::string reply) : reply_(std::move(reply)) {
  port_ = acceptor_.start(0, [this](int fd) { serve(fd); });
}

HangServer::~HangServer() { acceptor_.stop(); }

void HangServer::serve(int fd) {
  std::string data;
  bool answered = false;
  while (!acceptor_.stopping()) {
    if (!sim::net::readable(fd, 50)) continue;
    char buf[4096];
    const long n = sim::net::receiveSome(fd, buf, sizeof buf);
    if (n <= 0) {
      std::lock_guard lock(mutex_);
      // A client closing after it got its answer is the normal end, so only unanswered connections
      // count.
      if (!answered) ++closedByPeer_;
      changed_.notify_all();
      break;
    }
    data.append(buf, static_cast<std::size_t>(n));
    while (const std::size_t len = httpRequestLength(data)) {
      {
        std::lock_guard lock(mutex_);
        // Recorded before the reply goes out, so a test that has seen the answer also finds its
        // request.
        requests_.push_back(data.substr(0, len));
        changed_.notify_all();
      }
      data.erase(0, len);
      if (!reply_.empty()) {
        sim::net::sendSome(fd, reply_.data(), reply_.size());
        answered = true;
        // Ends the sending side only; the loop reads on until the client closes.
        sim::net::shutdownSending(fd);
      }
    }
  }
  sim::net::closeSocket(fd);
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
  // Gives true at once if enough requests are already there, false if the limit passes first.
  return changed_.wait_for(lock, limit, [&] { return static_cast<int>(requests_.size()) >= n; });
}

bool HangServer::waitForClosedByPeer(int n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return closedByPeer_ >= n; });
}

}  // namespace fenlio::testing
