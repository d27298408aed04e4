// The lock is an open-file-description lock (F_OFD_SETLK) on the mutex's file.
// Like flock it belongs to the open file, not to the process, so two objects of
// one process exclude each other, and the kernel drops it with the last
// descriptor. Unlike flock it can be tested (F_OFD_GETLK) without being taken,
// which keeps the probe from making a concurrent acquirer fail.
#include "platform/NamedMutex.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "platform/KnownFolders.h"
#include "platform/posix/PosixError.h"

namespace platform {
namespace {

constexpr size_t kMaxEscapedLength = 200;

bool IsSafeNameByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

std::string EscapeName(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (unsigned char c : name) {
    if (IsSafeNameByte(c)) {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 0x0F];
    }
  }
  return escaped;
}

// 64-bit FNV-1a, enough to tell apart overlong names with a common start.
uint64_t NameHash(const std::string& name) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : name) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

struct flock WholeFileLock(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end, however long
  lock.l_pid = 0;  // required by the OFD calls
  return lock;
}

}  // namespace

std::string NamedMutexFile(const std::string& name) {
  std::string escaped = EscapeName(name);
  if (escaped.size() > kMaxEscapedLength) {
    static const char kHex[] = "0123456789abcdef";
    uint64_t hash = NameHash(name);
    escaped.resize(kMaxEscapedLength - 17);
    escaped += '~';
    for (int shift = 60; shift >= 0; shift -= 4) escaped += kHex[(hash >> shift) & 0x0F];
  }
  return RuntimeFolder() + "/" + escaped + ".mutex";
}

NamedMutex::NamedMutex(std::string name, int handle) : FName(std::move(name)), FHandle(handle) {}

NamedMutex::~NamedMutex() { close(FHandle); }

std::unique_ptr<NamedMutex> NamedMutex::TryAcquire(const std::string& name) {
  std::string file = NamedMutexFile(name);
  int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) ThrowOSError(file, errno);
  struct flock lock = WholeFileLock(F_WRLCK);
  while (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    int error = errno;
    if (error == EINTR) continue;
    close(fd);
    if (error == EAGAIN || error == EACCES) return nullptr;
    ThrowOSError(file, error);
  }
  return std::unique_ptr<NamedMutex>(new NamedMutex(name, fd));
}

bool NamedMutexExists(const std::string& name) {
  std::string file;
  try {
    file = NamedMutexFile(name);
  } catch (const std::exception&) {
    return false;  // no runtime folder, so no lock either
  }
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct flock lock = WholeFileLock(F_WRLCK);
  int result = fcntl(fd, F_OFD_GETLK, &lock);
  close(fd);
  return result == 0 && lock.l_type != F_UNLCK;
}

}  // namespace platform
