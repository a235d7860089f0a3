#pragma once
// Plain TCP on 127.0.0.1 for the relay and the tests' raw servers: a
// listener that hands every accepted connection to a thread of its own,
// and the small socket helpers around it.
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace fenlio::sim {

// A loopback port where nothing listens (just now).
int unusedLoopbackPort();
// A connected socket to 127.0.0.1:`port` with TCP_NODELAY, or -1.
int connectToLoopback(int port);

class LoopbackAcceptor {
 public:
  // Called on a thread of its own for every accepted connection; owns `fd`
  // (closes it) and returns soon once stopping() is true.
  using Serve = std::function<void(int fd)>;

  LoopbackAcceptor() = default;
  ~LoopbackAcceptor() { stop(); }
  LoopbackAcceptor(const LoopbackAcceptor&) = delete;
  LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

  // Listens on 127.0.0.1 at `port` (0 picks a free one); the port, or -1.
  int start(int port, Serve serve);
  // Stops accepting and waits for every connection's thread.
  void stop();
  bool stopping() const { return stopping_.load(); }
  int port() const { return port_; }

 private:
  struct Session {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void acceptLoop();
  void reap(bool all);

  Serve serve_;
  int listenFd_ = -1;
  int port_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  std::mutex mutex_;
  std::list<std::unique_ptr<Session>> sessions_;
};

}  // namespace fenlio::sim
