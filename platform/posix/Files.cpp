#include "platform/Files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/posix/FileFault.h"
#include "platform/posix/PosixError.h"

namespace platform {
namespace {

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

struct stat StatOrThrow(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) ThrowOSError(path, errno);
  return info;
}

TDateTime WriteTimeOf(const struct stat& info) {
  return UnixToLocalDateTime(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
}

DirectoryEntry EntryOf(std::string name, const struct stat& info) {
  DirectoryEntry entry;
  entry.name = std::move(name);
  entry.isDirectory = S_ISDIR(info.st_mode);
  entry.size = static_cast<int64_t>(info.st_size);
  entry.lastWriteTime = WriteTimeOf(info);
  return entry;
}

void WriteAll(int fd, const char* data, size_t size, const std::string& path) {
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

// The names in a folder, or an empty list when it cannot be read.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  ScopedDir dir(opendir(folder.empty() ? "." : folder.c_str()));
  if (!dir) return names;
  while (struct dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool EntryExists(const std::string& path) {
  struct stat info {};
  return lstat(path.empty() ? "." : path.c_str(), &info) == 0;
}

// Copies the rest of `in` to `out`: in the kernel where it can, else through
// a buffer.
void CopyContent(int in, int out, const std::string& from, const std::string& to) {
  bool kernelCopy = true;
  while (kernelCopy) {
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
    if (n == 0) return;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP &&
        errno != EBADF) {
      ThrowOSError(from, to, errno);
    }
    kernelCopy = false;
  }
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t n = read(in, buffer.data(), buffer.size());
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowOSError(from, errno);
    }
    WriteAll(out, buffer.data(), static_cast<size_t>(n), to);
  }
}

}  // namespace

// ------------------------------------------------------------------- names

std::string ResolvePath(const std::string& path) {
  std::string native = ToNativePath(path);
  std::string resolved = !native.empty() && native.front() == '/' ? "/" : "";
  bool searching = true;  // false once a component has no existing entry
  size_t start = 0;
  while (start < native.size()) {
    size_t slash = native.find('/', start);
    if (slash == std::string::npos) slash = native.size();
    std::string part = native.substr(start, slash - start);
    start = slash + 1;
    if (part.empty()) continue;
    std::string folder = resolved;
    std::string chosen = part;
    if (searching && part != "." && part != ".." && !EntryExists(folder + part)) {
      std::string folded = CaseFoldFileName(part);
      searching = false;
      for (const std::string& name : NamesIn(folder)) {
        if (CaseFoldFileName(name) == folded) {
          chosen = name;
          searching = true;
          break;
        }
      }
    }
    resolved += chosen;
    if (slash < native.size()) resolved += '/';
  }
  return resolved;
}

std::string GetCurrentDir() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) ThrowOSError("getcwd", errno);
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

void SetCurrentDir(const std::string& path) {
  if (chdir(path.c_str()) != 0) ThrowOSError(path, errno);
}

// ----------------------------------------------------------------- queries

bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<DirectoryEntry> FindFile(const std::string& path) {
  struct stat info {};
  if (path.empty() || stat(path.c_str(), &info) != 0) return std::nullopt;
  return EntryOf(ExtractFileName(ExcludeTrailingPathDelimiter(path)), info);
}

int64_t FileSize(const std::string& path) {
  return static_cast<int64_t>(StatOrThrow(path).st_size);
}

uint32_t GetFileAttributes(const std::string& path) {
  struct stat info = StatOrThrow(path);
  uint32_t attributes = S_ISDIR(info.st_mode) ? kAttributeDirectory : kAttributeArchive;
  if ((info.st_mode & 0222) == 0) attributes |= kAttributeReadOnly;
  return attributes;
}

void SetFileAttributes(const std::string& path, uint32_t attributes) {
  CheckFileFault(FileOperation::SetAttributes, path);
  struct stat info = StatOrThrow(path);
  mode_t mode = info.st_mode & 07777;
  mode = (attributes & kAttributeReadOnly) ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
  if (mode != (info.st_mode & 07777) && chmod(path.c_str(), mode) != 0) {
    ThrowOSError(path, errno);
  }
}

TDateTime GetLastWriteTime(const std::string& path) { return WriteTimeOf(StatOrThrow(path)); }

void SetLastWriteTime(const std::string& path, TDateTime time) {
  CheckFileFault(FileOperation::SetLastWriteTime, path);
  int64_t nanoseconds = LocalDateTimeToUnixNanoseconds(time);
  int64_t seconds = nanoseconds / 1000000000;
  int64_t remainder = nanoseconds % 1000000000;
  if (remainder < 0) {
    remainder += 1000000000;
    --seconds;
  }
  struct timespec times[2]{};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = static_cast<long>(remainder);
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) ThrowOSError(path, errno);
}

std::vector<DirectoryEntry> ListDirectory(const std::string& path) {
  ScopedDir dir(opendir(path.c_str()));
  if (!dir) ThrowOSError(path, errno);
  int folder = dirfd(dir.get());
  std::vector<DirectoryEntry> entries;
  for (;;) {
    errno = 0;
    struct dirent* entry = readdir(dir.get());
    if (!entry) {
      if (errno != 0) ThrowOSError(path, errno);
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (fstatat(folder, entry->d_name, &info, 0) != 0 &&
        fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;  // gone meanwhile
    }
    entries.push_back(EntryOf(std::move(name), info));
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return entries;
}

// ----------------------------------------------------------------- changes

void CreateDirectories(const std::string& path) {
  if (path.empty()) return;
  CheckFileFault(FileOperation::CreateDirectory, path);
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
  struct stat info = StatOrThrow(path);
  if (!S_ISDIR(info.st_mode)) ThrowOSError(path, ENOTDIR);
}

void RemoveDirectory(const std::string& path) {
  CheckFileFault(FileOperation::RemoveDirectory, path);
  if (rmdir(path.c_str()) != 0) ThrowOSError(path, errno);
}

void AppendToFile(const std::string& path, const std::string& bytes) {
  CheckFileFault(FileOperation::Append, path);
  ScopedFd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (fd.Get() < 0) ThrowOSError(path, errno);
  WriteAll(fd.Get(), bytes.data(), bytes.size(), path);
  if (fd.Close() != 0) ThrowOSError(path, errno);
}

void RenameNoReplace(const std::string& from, const std::string& to) {
  CheckFileFault(FileOperation::Rename, from, to);
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  int error = errno;
  if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) ThrowOSError(from, to, error);
  // The file system cannot refuse atomically. A hard link does refuse an
  // existing target; folders and file systems without links fall back to a
  // check just before a plain rename.
  if (link(from.c_str(), to.c_str()) == 0) {
    if (unlink(from.c_str()) != 0) {
      error = errno;
      unlink(to.c_str());
      ThrowOSError(from, to, error);
    }
    return;
  }
  if (errno == EEXIST) ThrowOSError(from, to, EEXIST);
  if (EntryExists(to)) ThrowOSError(from, to, EEXIST);
  if (rename(from.c_str(), to.c_str()) != 0) ThrowOSError(from, to, errno);
}

void DeleteFile(const std::string& path) {
  CheckFileFault(FileOperation::Delete, path);
  if (unlink(path.c_str()) != 0) ThrowOSError(path, errno);
}

void CopyFile(const std::string& from, const std::string& to, bool failIfExists) {
  CheckFileFault(FileOperation::Copy, from, to);
  ScopedFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.Get() < 0) ThrowOSError(from, errno);
  struct stat source {};
  if (fstat(in.Get(), &source) != 0) ThrowOSError(from, errno);
  if (S_ISDIR(source.st_mode)) ThrowOSError(from, EISDIR);

  // The target is opened without truncation first, so that copying a file
  // onto itself is detected before its content is lost.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : 0);
  ScopedFd out(open(to.c_str(), flags, 0600));
  if (out.Get() < 0) ThrowOSError(to, errno);
  struct stat target {};
  if (fstat(out.Get(), &target) != 0) ThrowOSError(to, errno);
  if (target.st_dev == source.st_dev && target.st_ino == source.st_ino) {
    ThrowOSError(from, to, EINVAL);
  }
  try {
    // Truncating a file that is already empty costs nothing here but makes
    // some file systems write the new file out at close; skip it then.
    if (target.st_size != 0 && ftruncate(out.Get(), 0) != 0) ThrowOSError(to, errno);
    CopyContent(in.Get(), out.Get(), from, to);
    if (fchmod(out.Get(), source.st_mode & 0777) != 0) ThrowOSError(to, errno);
    struct timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = source.st_mtim;
    if (futimens(out.Get(), times) != 0) ThrowOSError(to, errno);
    if (out.Close() != 0) ThrowOSError(to, errno);
  } catch (...) {
    unlink(to.c_str());
    throw;
  }
}

std::string ReadWholeFile(const std::string& path) {
  FileReader reader(path);
  std::string content;
  int64_t size = reader.Size();
  if (size > 0) content.reserve(static_cast<size_t>(size));
  char buffer[65536];
  while (size_t n = reader.Read(buffer, sizeof buffer)) content.append(buffer, n);
  return content;
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
  CheckFileFault(FileOperation::Write, path);
  ScopedFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.Get() < 0) ThrowOSError(path, errno);
  WriteAll(fd.Get(), bytes.data(), bytes.size(), path);
  if (fd.Close() != 0) ThrowOSError(path, errno);
}

}  // namespace platform
