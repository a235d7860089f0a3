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

#include "sim/loopback.h"

namespace fenlio::sim {

class RttRelay {
 public:
  RttRelay(int targetPort, std::chrono::milliseconds roundTrip);
  ~RttRelay() { stop(); }
  RttRelay(const RttRelay&) = delete;
  RttRelay& operator=(const RttRelay&) = delete;

  // Listens on 127.0.0.1 at `port` (0 picks a free one); the port, or -1.
  int start(int port = 0);
  // Closes every connection and waits for its threads.
  void stop() { acceptor_.stop(); }
  int port() const { return acceptor_.port(); }

  int connections() const { return connections_.load(); }
  int requests() const { return requests_.load(); }

 private:
  void relay(int client);

  int targetPort_;
  std::chrono::milliseconds roundTrip_;
  std::atomic<int> connections_{0};
  std::atomic<int> requests_{0};
  LoopbackAcceptor acceptor_;
};

}  // namespace fenlio::sim
