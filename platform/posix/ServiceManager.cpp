/*
 * Sends a state message as one datagram to the Unix socket named by NOTIFY_SOCKET, and answers
 * false when no usable socket is named or the message is not sent.
 */
#include "platform/ServiceManager.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace platform {

bool NotifyServiceManager(const std::string& state) {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (path == nullptr || (path[0] != '/' && path[0] != '@')) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t length = std::strlen(path);
  // Keeps at least one zero byte after a file system path.
  if (length >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path, length);
  // "@name" is a name in the abstract namespace, which starts with a zero byte.
  if (path[0] == '@') address.sun_path[0] = '\0';
  std::string message = state;
  if (message.find("RELOADING=1") != std::string::npos) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const unsigned long long microseconds =
        static_cast<unsigned long long>(now.tv_sec) * 1000000ULL +
        static_cast<unsigned long long>(now.tv_nsec) / 1000ULL;
    // The notify protocol expects a reload message to carry the monotonic time: 2 s and 5000 ns
    // become 2000005.
    message += "\nMONOTONIC_USEC=" + std::to_string(microseconds);
  }
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Counts only the bytes in use, because trailing zeros would become part of an abstract name.
  const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  const ssize_t sent = sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&address), size);
  close(fd);
  return sent == static_cast<ssize_t>(message.size());
}

}  // namespace platform
