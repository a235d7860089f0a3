#pragma once
// A TCP relay on 127.0.0.1 that gives loopback traffic the round trip of a
// wide-area link: every byte is held half the round trip in each direction,
// and a new connection carries no data before one round trip has passed
// since it was accepted, as the TCP handshake costs on a real link (so the
// first answer on a connection comes two round trips after connecting, each
// later one a round trip after its request). It
// counts the connections it accepted and, where the traffic is plain HTTP,
// the requests (TLS traffic is passed on unread).
#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace fenlio::sim {

class RttRelay {
 public:
  RttRelay(int targetPort, std::chrono::milliseconds roundTrip);
  ~RttRelay();
  RttRelay(const RttRelay&) = delete;
  RttRelay& operator=(const RttRelay&) = delete;

  // Listens on 127.0.0.1 at `port` (0 picks a free one); the port, or -1.
  int start(int port = 0);
  // Closes every connection and waits for its threads.
  void stop();
  int port() const { return port_; }

  int connections() const { return connections_.load(); }
  int requests() const { return requests_.load(); }

  struct Link;

 private:
  void acceptLoop();
  void reap(bool all);

  int targetPort_;
  std::chrono::milliseconds roundTrip_;
  int listenFd_ = -1;
  int port_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> requests_{0};
  std::thread acceptThread_;
  std::mutex mutex_;
  std::list<std::shared_ptr<Link>> links_;
};

}  // namespace fenlio::sim
