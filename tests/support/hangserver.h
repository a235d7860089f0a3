#pragma once
// A raw TCP server on 127.0.0.1 for the web tests: it records every request
// exactly as the bytes arrived, then either sends a canned answer and
// closes, or never answers and notes when the client closes the connection.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/loopback.h"

namespace fenlio::testing {

class HangServer {
 public:
  // An empty `reply` means: never answer.
  explicit HangServer(std::string reply = {});
  ~HangServer();
  HangServer(const HangServer&) = delete;
  HangServer& operator=(const HangServer&) = delete;

  int port() const { return port_; }
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }

  // Whole requests received (request line, header lines, body).
  std::vector<std::string> requests() const;
  // Connections the client closed while the server held them open.
  int closedByPeer() const;
  // Waits until `n` requests arrived / `n` connections were closed by the client.
  bool waitForRequests(int n, std::chrono::milliseconds limit) const;
  bool waitForClosedByPeer(int n, std::chrono::milliseconds limit) const;

 private:
  void serve(int fd);

  std::string reply_;
  int port_ = -1;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> requests_;
  int closedByPeer_ = 0;
  sim::LoopbackAcceptor acceptor_;  // last: its connections end before the rest goes
};

}  // namespace fenlio::testing
