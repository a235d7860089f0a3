#include "sim/rtt_relay.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>

#include "sim/sockets.h"

namespace fenlio::sim {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollSlice = std::chrono::milliseconds(20);

// Whole milliseconds, rounded down: a poll never outlasts what it waits for.
int pollMs(Clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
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

namespace {

// Moves bytes from `from` to `to`, each held `hold` from when it arrived or
// from `notBefore`, whichever is later; the end of the stream is passed on
// the same way.
void pump(int from, int to, Clock::duration hold, Clock::time_point notBefore, const LoopbackAcceptor& acceptor,
          RequestCounter* counter, std::atomic<int>* requests) {
  struct Piece {
    Clock::time_point due;
    std::string bytes;  // empty: the end of the stream
  };
  std::deque<Piece> pending;
  bool ended = false;
  while (!acceptor.stopping()) {
    const auto now = Clock::now();
    while (!pending.empty() && pending.front().due <= now) {
      Piece& piece = pending.front();
      if (piece.bytes.empty()) {
        net::shutdownSending(to);
        return;
      }
      std::size_t sent = 0;
      while (sent < piece.bytes.size()) {
        if (acceptor.stopping()) return;
        if (!net::writable(to, pollMs(kPollSlice))) continue;
        const long n = net::sendSome(to, piece.bytes.data() + sent, piece.bytes.size() - sent);
        if (n <= 0) {
          // The other side is gone: so is this direction.
          net::shutdownReceiving(from);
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
    if (!pending.empty() && wait < std::chrono::milliseconds(1)) {
      // The rest of a millisecond is slept, so that no byte is held longer
      // than its time (a poll would wait the whole millisecond).
      std::this_thread::sleep_until(pending.front().due);
      continue;
    }
    if (!net::readable(from, pollMs(wait))) continue;
    char buf[64 * 1024];
    const long n = net::receiveSome(from, buf, sizeof buf);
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

int RttRelay::start(int port) {
  return acceptor_.start(port, [this](int client) { relay(client); });
}

// One connection: the client's bytes go up to the target on this thread,
// the target's come down on another.
void RttRelay::relay(int client) {
  const auto accepted = Clock::now();
  ++connections_;
  const int target = connectToLoopback(targetPort_);
  if (target < 0) {
    net::closeSocket(client);  // as a refused connection
    return;
  }
  const auto half = std::chrono::duration_cast<Clock::duration>(roundTrip_) / 2;
  std::thread down([&] { pump(target, client, half, Clock::time_point{}, acceptor_, nullptr, nullptr); });
  RequestCounter counter;
  pump(client, target, half, accepted + roundTrip_, acceptor_, &counter, &requests_);
  down.join();
  net::closeSocket(client);
  net::closeSocket(target);
}

}  // namespace fenlio::sim
