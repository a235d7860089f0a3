#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <mutex>

#include "sim/sockets.h"

namespace fenlio::sim::net {
namespace {

SOCKET s(int fd) { return static_cast<SOCKET>(fd); }

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  return addr;
}

bool waitFor(int fd, short events, int ms) {
  WSAPOLLFD p{s(fd), events, 0};
  return ::WSAPoll(&p, 1, ms) > 0;
}

int clampSize(std::size_t size) { return size > 0x40000000 ? 0x40000000 : static_cast<int>(size); }

}  // namespace

void ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data{};
    ::WSAStartup(MAKEWORD(2, 2), &data);
  });
}

int tcpSocket() {
  ready();
  const SOCKET fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  return fd == INVALID_SOCKET ? -1 : static_cast<int>(fd);
}

void closeSocket(int fd) {
  if (fd >= 0) ::closesocket(s(fd));
}

bool bindLoopback(int fd, int port, bool, int backlog) {
  // Windows lets SO_REUSEADDR take a port another socket listens on; a
  // port in TIME_WAIT binds again without it.
  BOOL exclusive = TRUE;
  ::setsockopt(s(fd), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in addr = loopback(port);
  if (::bind(s(fd), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  return backlog <= 0 || ::listen(s(fd), backlog) == 0;
}

int localPort(int fd) {
  sockaddr_in addr{};
  int len = sizeof addr;
  if (::getsockname(s(fd), reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) return -1;
  return ntohs(addr.sin_port);
}

int peerPort(int fd) {
  sockaddr_in addr{};
  int len = sizeof addr;
  if (::getpeername(s(fd), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
  return ntohs(addr.sin_port);
}

bool connectLoopback(int fd, int port) {
  sockaddr_in addr = loopback(port);
  return ::connect(s(fd), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

int acceptConnection(int listener) {
  const SOCKET fd = ::accept(s(listener), nullptr, nullptr);
  return fd == INVALID_SOCKET ? -1 : static_cast<int>(fd);
}

void noDelay(int fd) {
  BOOL one = TRUE;
  ::setsockopt(s(fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

bool readable(int fd, int ms) { return waitFor(fd, POLLRDNORM, ms); }

bool writable(int fd, int ms) { return waitFor(fd, POLLWRNORM, ms); }

long sendSome(int fd, const char* data, std::size_t size) { return ::send(s(fd), data, clampSize(size), 0); }

long receiveSome(int fd, char* buffer, std::size_t size) { return ::recv(s(fd), buffer, clampSize(size), 0); }

void shutdownSending(int fd) { ::shutdown(s(fd), SD_SEND); }

void shutdownReceiving(int fd) { ::shutdown(s(fd), SD_RECEIVE); }

void endConnectionsTo(int) {}

}  // namespace fenlio::sim::net
