#include "platform/Files.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Errors.h"

namespace platform {
namespace {

[[noreturn]] void ThrowOSError(const std::string& path, int error) {
  throw EOSError(path + ": " + strerror(error), error);
}

}  // namespace

void CreateDirectories(const std::string& path) {
  if (path.empty()) return;
  std::string partial;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    partial = path.substr(0, slash);
    if (!partial.empty() && mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) {
      ThrowOSError(partial, errno);
    }
    start = slash + 1;
  }
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) ThrowOSError(path, errno);
  if (!S_ISDIR(info.st_mode)) ThrowOSError(path, ENOTDIR);
}

void AppendToFile(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) ThrowOSError(path, errno);
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      close(fd);
      ThrowOSError(path, error);
    }
    written += static_cast<size_t>(n);
  }
  if (close(fd) != 0) ThrowOSError(path, errno);
}

}  // namespace platform
