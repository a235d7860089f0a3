#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "sim/sockets.h"

namespace fenlio::sim::net {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  return addr;
}

bool waitFor(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, ms) > 0;
}

}  // namespace

void ready() {}

int tcpSocket() { return ::socket(AF_INET, SOCK_STREAM, 0); }

void closeSocket(int fd) {
  if (fd >= 0) ::close(fd);
}

bool bindLoopback(int fd, int port, bool reuseAddress, int backlog) {
  if (reuseAddress) {
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  sockaddr_in addr = loopback(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  return backlog <= 0 || ::listen(fd, backlog) == 0;
}

int localPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) return -1;
  return ntohs(addr.sin_port);
}

int peerPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
  return ntohs(addr.sin_port);
}

bool connectLoopback(int fd, int port) {
  sockaddr_in addr = loopback(port);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

int acceptConnection(int listener) { return ::accept(listener, nullptr, nullptr); }

void noDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool readable(int fd, int ms) { return waitFor(fd, POLLIN, ms); }

bool writable(int fd, int ms) { return waitFor(fd, POLLOUT, ms); }

long sendSome(int fd, const char* data, std::size_t size) { return ::send(fd, data, size, MSG_NOSIGNAL); }

long receiveSome(int fd, char* buffer, std::size_t size) { return ::recv(fd, buffer, size, 0); }

void shutdownSending(int fd) { ::shutdown(fd, SHUT_WR); }

void shutdownReceiving(int fd) { ::shutdown(fd, SHUT_RD); }

void endConnectionsTo(int port) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == ::dirfd(dir)) continue;
    if (localPort(fd) != port) continue;
    // Only accepted connections have a peer; the listening socket has none.
    if (peerPort(fd) >= 0) ::shutdown(fd, SHUT_RDWR);
  }
  ::closedir(dir);
}

}  // namespace fenlio::sim::net
