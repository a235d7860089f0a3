#pragma once
// A raw HTTP/1.1 server on 127.0.0.1 for the web tests that care about
// connections: it keeps a connection open between requests unless told
// otherwise, counts the connections it accepted, and lets each test script
// the answer to every request (close after it, hang, stream without end, or
// send a broken answer as raw bytes).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/loopback.h"

namespace fenlio::testing {

// Length of the whole request at the start of `data` (request line, headers
// and a body of Content-Length bytes); 0 while it is incomplete.
std::size_t httpRequestLength(const std::string& data);

class ConnServer {
 public:
  struct Reply {
    enum class Then {
      Keep,    // wait for the next request on this connection
      Close,   // close the connection
      Hang,    // answer nothing more, hold the connection until the client goes
      Stream,  // keep sending blocks of the body pattern until the client goes
    };
    std::string bytes;  // sent as they are
    Then then = Then::Keep;
  };
  struct Call {
    std::string request;   // the whole request as it arrived
    int connection = 0;    // which accepted connection, from 1
    int onConnection = 0;  // which request on that connection, from 1
  };
  using Handler = std::function<Reply(const Call&)>;

  explicit ConnServer(Handler handler);
  ~ConnServer();
  ConnServer(const ConnServer&) = delete;
  ConnServer& operator=(const ConnServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  int connections() const;
  int requests() const;
  // Connections the client closed while the server still held them.
  int closedByPeer() const;
  bool waitForClosedByPeer(int n, std::chrono::milliseconds limit) const;

  // "HTTP/1.1 200 OK" with a Content-Length and the body.
  static std::string ok(const std::string& body);
  // Byte `i` of the body pattern: not periodic over short spans, so a lost,
  // doubled or reordered piece shows.
  static char patternByte(std::size_t i);

 private:
  void serve(int fd);
  bool sendAll(int fd, const std::string& bytes);

  Handler handler_;
  int port_ = -1;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int connections_ = 0;
  int requests_ = 0;
  int closedByPeer_ = 0;
  sim::LoopbackAcceptor acceptor_;  // last: its connections end before the rest goes
};

}  // namespace fenlio::testing
