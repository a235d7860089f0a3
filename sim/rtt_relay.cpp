#include "sim/rtt_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <string>

namespace fenlio::sim {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollSlice = std::chrono::milliseconds(20);

void noDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  noDelay(fd);
  return fd;
}

int pollMs(Clock::duration d) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, kPollSlice.count()));
}

// Counts the requests of a plain HTTP byte stream: each header block, then
// as many body bytes as its Content-Length says.
class RequestCounter {
 public:
  int feed(const char* data, std::size_t n) {
    if (tls_) return 0;
    if (first_ && n > 0) {
      first_ = false;
      // A TLS record starts with the handshake type 0x16: nothing to read.
      tls_ = static_cast<unsigned char>(data[0]) == 0x16;
      if (tls_) return 0;
    }
    int counted = 0;
    std::size_t at = 0;
    while (at < n) {
      if (bodyLeft_ > 0) {
        const std::size_t take = std::min(bodyLeft_, n - at);
        bodyLeft_ -= take;
        at += take;
        continue;
      }
      head_.push_back(data[at++]);
      if (head_.size() >= 4 && head_.compare(head_.size() - 4, 4, "\r\n\r\n") == 0) {
        ++counted;
        bodyLeft_ = contentLength(head_);
        head_.clear();
      }
    }
    return counted;
  }

 private:
  static std::size_t contentLength(const std::string& head) {
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = lower.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::strtoull(head.c_str() + at + 17, nullptr, 10);
  }

  bool first_ = true;
  bool tls_ = false;
  std::string head_;
  std::size_t bodyLeft_ = 0;
};

}  // namespace

// One relayed connection: the client's socket, the target's, and a thread
// for each direction.
struct RttRelay::Link {
  int client = -1;
  int target = -1;
  Clock::time_point accepted;
  std::thread up, down;
  std::atomic<int> finished{0};

  ~Link() {
    if (client >= 0) ::close(client);
    if (target >= 0) ::close(target);
  }
};

namespace {

// Moves bytes from `from` to `to`, each held `hold` from when it arrived or
// from `notBefore`, whichever is later; the end of the stream is passed on
// the same way.
void pump(int from, int to, Clock::duration hold, Clock::time_point notBefore, const std::atomic<bool>& stopping,
          RequestCounter* counter, std::atomic<int>* requests) {
  struct Piece {
    Clock::time_point due;
    std::string bytes;  // empty: the end of the stream
  };
  std::deque<Piece> pending;
  bool ended = false;
  while (!stopping.load()) {
    const auto now = Clock::now();
    while (!pending.empty() && pending.front().due <= now) {
      Piece& piece = pending.front();
      if (piece.bytes.empty()) {
        ::shutdown(to, SHUT_WR);
        return;
      }
      std::size_t sent = 0;
      while (sent < piece.bytes.size()) {
        if (stopping.load()) return;
        pollfd p{to, POLLOUT, 0};
        if (::poll(&p, 1, pollMs(kPollSlice)) <= 0) continue;
        const ssize_t n = ::send(to, piece.bytes.data() + sent, piece.bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
          // The other side is gone: so is this direction.
          ::shutdown(from, SHUT_RD);
          return;
        }
        sent += static_cast<std::size_t>(n);
      }
      pending.pop_front();
    }
    const auto wait = pending.empty() ? Clock::duration(kPollSlice) : pending.front().due - Clock::now();
    if (ended) {
      std::this_thread::sleep_for(std::min<Clock::duration>(wait, kPollSlice));
      continue;
    }
    pollfd p{from, POLLIN, 0};
    if (::poll(&p, 1, pollMs(wait)) <= 0) continue;
    char buf[64 * 1024];
    const ssize_t n = ::recv(from, buf, sizeof buf, 0);
    // On a real link a client can send only once the handshake's round trip
    // is over; from then on its bytes travel half a round trip.
    const auto due = std::max(Clock::now(), notBefore) + hold;
    if (n <= 0) {
      ended = true;
      pending.push_back({due, {}});
      continue;
    }
    if (counter != nullptr) *requests += counter->feed(buf, static_cast<std::size_t>(n));
    pending.push_back({due, std::string(buf, static_cast<std::size_t>(n))});
  }
}

}  // namespace

RttRelay::RttRelay(int targetPort, std::chrono::milliseconds roundTrip)
    : targetPort_(targetPort), roundTrip_(roundTrip) {}

RttRelay::~RttRelay() { stop(); }

int RttRelay::start(int port) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 128) != 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    return -1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return port_;
}

void RttRelay::stop() {
  stopping_ = true;
  if (acceptThread_.joinable()) acceptThread_.join();
  reap(true);
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
}

void RttRelay::acceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, pollMs(kPollSlice)) <= 0) {
      reap(false);
      continue;
    }
    const int client = ::accept(listenFd_, nullptr, nullptr);
    if (client < 0) continue;
    ++connections_;
    auto link = std::make_shared<Link>();
    link->client = client;
    link->accepted = Clock::now();
    link->target = connectTo(targetPort_);
    noDelay(client);
    if (link->target < 0) continue;  // closes the client's socket: as a refused connection
    const auto half = std::chrono::duration_cast<Clock::duration>(roundTrip_) / 2;
    const auto firstData = link->accepted + roundTrip_;
    Link* l = link.get();
    link->up = std::thread([this, l, half, firstData] {
      RequestCounter counter;
      pump(l->client, l->target, half, firstData, stopping_, &counter, &requests_);
      ++l->finished;
    });
    link->down = std::thread([this, l, half] {
      pump(l->target, l->client, half, Clock::time_point{}, stopping_, nullptr, nullptr);
      ++l->finished;
    });
    std::lock_guard lock(mutex_);
    links_.push_back(std::move(link));
  }
}

// Joins the threads of finished connections (of all, when stopping).
void RttRelay::reap(bool all) {
  std::list<std::shared_ptr<Link>> done;
  {
    std::lock_guard lock(mutex_);
    for (auto it = links_.begin(); it != links_.end();) {
      if (all || (*it)->finished.load() == 2) {
        done.push_back(std::move(*it));
        it = links_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& link : done) {
    link->up.join();
    link->down.join();
  }
}

}  // namespace fenlio::sim
