#pragma once
// The few socket calls the simulator's raw servers need, in plain ints, as
// BSD sockets and Winsock each spell them. Sockets are ints on both (a
// Winsock handle fits in one).
#include <cstddef>

namespace fenlio::sim::net {

// Winsock is started once per process before the first call; nothing to do elsewhere.
void ready();

// A new TCP socket, or -1.
int tcpSocket();
void closeSocket(int fd);
// Binds to 127.0.0.1:`port` (0: a free one), optionally reusing an address
// in TIME_WAIT, and listens when `backlog` > 0.
bool bindLoopback(int fd, int port, bool reuseAddress, int backlog);
// The local port of a bound socket; -1 when unknown.
int localPort(int fd);
// The connection's peer port; -1 when it has none (a listener).
int peerPort(int fd);
bool connectLoopback(int fd, int port);
int acceptConnection(int listener);
void noDelay(int fd);

// Whether the socket can be read (or accepted from) / written within `ms`.
bool readable(int fd, int ms);
bool writable(int fd, int ms);
// What send and recv return: the bytes moved, 0 at the end, < 0 on failure.
// A send to a closed peer fails instead of raising a signal.
long sendSome(int fd, const char* data, std::size_t size);
long receiveSome(int fd, char* buffer, std::size_t size);
void shutdownSending(int fd);
void shutdownReceiving(int fd);

// Ends the server side of every connection this process accepted on
// `port`, so that a stopping server need not wait for kept connections to
// idle out. Linux finds them among the process's descriptors; Windows has
// no such list, and there they idle out.
void endConnectionsTo(int port);

}  // namespace fenlio::sim::net
