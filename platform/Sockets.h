#pragma once

#include <cstdint>
#include <string>

// Listening sockets for servers. Stateless functions; any thread.
namespace platform {

// A TCP socket bound to an address and listening, owned by whoever opened it until it is
// handed on (a server that takes it closes it when it stops).
struct ListeningSocket {
  int handle = -1;
  int port = 0;  // the port bound (the one the system chose when 0 was asked)
};

// Binds `host` (an IPv4 or IPv6 address, or a name that resolves to one) and `port` (0:
// any free port) and listens with the longest queue the system allows. The address is the
// socket's alone: no option lets another socket share it, so a port already in use fails
// (only connections of an earlier run still closing, TIME_WAIT, are no obstacle). Throws
// EOSError "Cannot listen on HOST:PORT: REASON".
ListeningSocket OpenListeningSocket(const std::string& host, int port);

// How many milliseconds ago the connected TCP socket `handle` last received data (any
// byte of the peer's, before anyone read it); -1 when the system cannot tell (not a TCP
// socket, a closed handle).
int64_t MsSinceDataReceived(int handle);

// Closes a socket handle; a negative handle is ignored.
void CloseSocket(int handle);

// The address of a socket address the system handed over (a `struct sockaddr`): "1.2.3.4"
// or "::1" (an IPv4 address mapped into IPv6 is given in IPv4 form); empty for other kinds.
std::string SocketAddressText(const void* address);

// True when the address text is a loopback address (127.0.0.0/8 or ::1).
bool IsLoopbackAddress(const std::string& address);

// The TCP connections of this machine's network namespace whose local end is `port` and
// that are established or closing on the peer's side (counted from /proc/net/tcp and
// tcp6): the connections a server listening on that port holds. 0 when they cannot be
// read.
int ConnectionsToLocalPort(int port);

}  // namespace platform
