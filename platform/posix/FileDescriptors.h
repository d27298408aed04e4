#pragma once

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <memory>
#include <string>

#include "platform/posix/PosixError.h"

// The descriptor and stat helpers the POSIX file sources share. Private to the platform layer.
namespace platform::fileio {

// Closes a descriptor on every way out of a routine.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : FFd(fd) {}
  ~ScopedFd() {
    if (FFd >= 0) close(FFd);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int Get() const { return FFd; }
  // Closes the descriptor held (if any) and holds `fd` instead.
  void Reset(int fd) {
    if (FFd >= 0) close(FFd);
    FFd = fd;
  }
  // Closes now and reports the result of close.
  int Close() {
    int result = close(FFd);
    FFd = -1;
    return result;
  }

 private:
  int FFd;
};

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using ScopedDir = std::unique_ptr<DIR, DirCloser>;

inline struct stat StatOrThrow(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) ThrowOSError(path, errno);
  return info;
}

inline void WriteAll(int fd, const char* data, size_t size, const std::string& path) {
  size_t written = 0;
  while (written < size) {
    ssize_t n = write(fd, data + written, size - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowOSError(path, errno);
    }
    written += static_cast<size_t>(n);
  }
}

inline bool EntryExists(const std::string& path) {
  struct stat info {};
  return lstat(path.empty() ? "." : path.c_str(), &info) == 0;
}

// The process's file mode creation mask, read once without changing it (the
// umask call would set it, racing with files other threads create). All
// bits when it cannot be read, so that callers always set a mode themselves.
mode_t ProcessUmask();

}  // namespace platform::fileio
