/*
 * Opens a TCP listening socket and reports on connections by asking the kernel. Opening goes from
 * address lookup through bind and listen to reading back the port, and a failure of these first
 * steps ends in an EOSError built by CannotListen. The query functions do not throw EOSError: they
 * answer -1, an empty text or a lower count instead. No state is kept between calls.
 */
#include "platform/Sockets.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/Errors.h"

namespace platform {

namespace {

[[noreturn]] void CannotListen(const std::string& host, int port, const std::string& reason) {
  throw EOSError("Cannot listen on " + host + ":" + std::to_string(port) + ": " + reason, 0);
}

// Frees the whole linked list from getaddrinfo on every way out, including the throws of
// CannotListen.
struct AddressListDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

}  // namespace

ListeningSocket OpenListeningSocket(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  // An empty host becomes null, which together with AI_PASSIVE yields the wildcard address.
  // Failures come as the function's own codes, hence gai_strerror rather than strerror.
  int failure = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
  if (failure != 0) CannotListen(host, port, gai_strerror(failure));
  std::unique_ptr<addrinfo, AddressListDeleter> list(found);

  // Only the first address found is tried; a successful lookup returns at least one.
  int handle = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  if (handle < 0) CannotListen(host, port, std::strerror(errno));
  // SO_REUSEADDR on Linux lets a restarted server bind while connections of its previous
  // run linger in TIME_WAIT; it never lets two sockets listen on one port (that would take
  // SO_REUSEPORT, which is deliberately not set).
  int on = 1;
  setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(handle, found->ai_addr, found->ai_addrlen) != 0 || listen(handle, SOMAXCONN) != 0) {
    // close may overwrite errno, so the reason is saved first.
    int error = errno;
    close(handle);
    CannotListen(host, port, std::strerror(error));
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(handle, reinterpret_cast<sockaddr*>(&bound), &length);
  // Port 0 lets the kernel choose, so the caller gets the port actually bound, in host byte order.
  int boundPort = bound.ss_family == AF_INET6
                      ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                      : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return {handle, boundPort};
}

int64_t MsSinceDataReceived(int handle) {
  if (handle < 0) return -1;
  tcp_info info{};
  socklen_t length = sizeof info;
  if (getsockopt(handle, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return -1;
  // A kernel with a shorter tcp_info fills only part of it; without this check the untouched zero
  // would read as data received just now.
  if (length < offsetof(tcp_info, tcpi_last_data_recv) + sizeof info.tcpi_last_data_recv) {
    return -1;
  }
  return info.tcpi_last_data_recv;
}

void CloseSocket(int handle) {
  if (handle >= 0) close(handle);
}

std::string SocketAddressText(const void* address) {
  if (address == nullptr) return {};
  const auto* generic = static_cast<const sockaddr*>(address);
  char text[INET6_ADDRSTRLEN] = {};
  if (generic->sa_family == AF_INET) {
    const auto* v4 = static_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return text;
  }
  if (generic->sa_family == AF_INET6) {
    const auto* v6 = static_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text);
    } else {
      inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    }
    return text;
  }
  return {};
}

bool IsLoopbackAddress(const std::string& address) {
  return address.starts_with("127.") || address == "::1";
}

int ConnectionsToLocalPort(int port) {
  int count = 0;
  // IPv4 and IPv6 sockets are listed in separate tables; one that cannot be opened is skipped.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(table, "r"), &std::fclose);
    if (!file) continue;
    char line[512];
    // The heading line, then "sl: local:PORT remote:PORT st ..." with hexadecimal fields.
    if (std::fgets(line, sizeof line, file.get()) == nullptr) continue;
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
      char local[128] = {};
      unsigned state = 0;
      if (std::sscanf(line, " %*s %127s %*s %x", local, &state) != 2) continue;
      const char* colon = std::strrchr(local, ':');
      if (colon == nullptr) continue;
      const bool open = state == 0x01 || state == 0x08;  // ESTABLISHED, CLOSE_WAIT
      // The local field 0100007F:1F90 with state 01 counts for port 8080, as hexadecimal 1F90 is
      // 8080. Remote ports are not compared.
      if (open && std::strtol(colon + 1, nullptr, 16) == port) ++count;
    }
  }
  return count;
}

}  // namespace platform
