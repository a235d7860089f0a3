/*
 * Runs a scripted HTTP server for tests, handing each accepted socket to serve(). Received bytes
 * gather in a buffer until httpRequestLength() finds a whole request at its front, which goes to
 * the test's handler. The reply's bytes are then sent, and its `then` value decides whether the
 * connection goes on, closes, hangs or streams. The counters are shared with the test's own
 * thread, so they are touched only under mutex_, and changed_ wakes a waiting test.
 */
#include "support/connserver.h"

#include <cctype>
#include <cstdlib>

#include "sim/sockets.h"

namespace fenlio::testing {

// With "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", `end` is 34 and the total 34 + 4 + 5 =
// 43; with only "hel" arrived the result is still 0. A missing length counts as 0, and of several
// the last one wins.
std::size_t httpRequestLength(const std::string& data) {
  const std::size_t end = data.find("\r\n\r\n");
  if (end == std::string::npos) return 0;
  std::size_t length = 0;
  std::size_t at = 0;
  // Each pass steps past a line end, so the request line itself is never tested as a header; the
  // blank line at `end` stops the search before the body.
  while ((at = data.find("\r\n", at)) != std::string::npos && at < end) {
    at += 2;
    static const std::string name = "content-length:";
    std::string head = data.substr(at, name.size());
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head == name) length = std::strtoul(data.c_str() + at + name.size(), nullptr, 10);
  }
  const std::size_t total = end + 4 + length;
  return data.size() >= total ? total : 0;
}

ConnServer::ConnServer(Handler handler) : handler_(std::move(handler)) {
  // Started in the body, when all members are initialised, because serve() uses them.
  port_ = acceptor_.start(0, [this](int fd) { serve(fd); });
}

ConnServer::~ConnServer() { acceptor_.stop(); }

std::string ConnServer::ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The i / 251 term shifts the sequence: byte 0 is 0, but byte 256 is (1792 + 1) % 256 = 1.
char ConnServer::patternByte(std::size_t i) { return static_cast<char>((i * 7 + i / 251) % 256); }

int ConnServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

int ConnServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int ConnServer::closedByPeer() const {
  std::lock_guard lock(mutex_);
  return closedByPeer_;
}

bool ConnServer::waitForClosedByPeer(int n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return closedByPeer_ >= n; });
}

// False when the client has gone (or the server stops).
bool ConnServer::sendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    if (acceptor_.stopping()) return false;
    // The bounded wait brings the loop back to the stopping() check even when the client reads
    // nothing.
    if (!sim::net::writable(fd, 50)) continue;
    const long n = sim::net::sendSome(fd, bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

void ConnServer::serve(int fd) {
  int connection = 0;
  {
    std::lock_guard lock(mutex_);
    connection = ++connections_;
  }
  std::string data;
  int onConnection = 0;
  bool peerGone = false;
  bool done = false;
  while (!acceptor_.stopping() && !done) {
    if (!sim::net::readable(fd, 50)) continue;
    char buf[4096];
    const long n = sim::net::receiveSome(fd, buf, sizeof buf);
    if (n <= 0) {
      peerGone = true;
      break;
    }
    data.append(buf, static_cast<std::size_t>(n));
    // One read may bring several requests or part of one: whole ones are answered in order, and
    // the rest stays in `data` for the next read.
    while (const std::size_t len = httpRequestLength(data)) {
      Call call{data.substr(0, len), connection, ++onConnection};
      data.erase(0, len);
      {
        std::lock_guard lock(mutex_);
        ++requests_;
      }
      // Called without mutex_ held, so a handler may itself ask for connections() or requests().
      const Reply reply = handler_(call);
      if (!sendAll(fd, reply.bytes)) {
        // sendAll() also fails when the server stops, which must not count as a close by the
        // client.
        peerGone = !acceptor_.stopping();
        done = true;
        break;
      }
      if (reply.then == Reply::Then::Close) {
        done = true;
        break;
      }
      if (reply.then == Reply::Then::Stream) {
        std::string block(64 * 1024, '\0');
        // `at` runs on across blocks, so the client sees one unbroken pattern.
        for (std::size_t at = 0; !acceptor_.stopping(); at += block.size()) {
          for (std::size_t i = 0; i < block.size(); ++i) block[i] = patternByte(at + i);
          if (!sendAll(fd, block)) break;
        }
        peerGone = !acceptor_.stopping();
        done = true;
        break;
      }
      if (reply.then == Reply::Then::Hang) {
        // Hold the connection, reading and ignoring, until the client goes.
        while (!acceptor_.stopping()) {
          if (!sim::net::readable(fd, 50)) continue;
          if (sim::net::receiveSome(fd, buf, sizeof buf) <= 0) {
            peerGone = true;
            break;
          }
        }
        done = true;
        break;
      }
    }
  }
  if (peerGone) {
    std::lock_guard lock(mutex_);
    ++closedByPeer_;
    changed_.notify_all();
  }
  sim::net::closeSocket(fd);
}

}  // namespace fenlio::testing
