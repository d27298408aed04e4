#include "platform/DurableFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>

#include "platform/FileFaultHook.h"
#include "platform/FilePaths.h"
#include "platform/Parallel.h"
#include "platform/posix/FileFault.h"
#include "platform/posix/PosixError.h"

namespace platform {
namespace {

// Flushes what a descriptor opened with `flags` refers to, and closes it.
void SyncPath(const std::string& path, int flags) {
  int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) ThrowOSError(path, errno);
  int result = fsync(fd);
  // Saved at once, because close may overwrite errno.
  int error = errno;
  close(fd);
  // Some file systems cannot flush a folder; their entries are as durable as
  // they get.
  if (result != 0 && !((flags & O_DIRECTORY) && (error == EINVAL || error == ENOTSUP))) {
    ThrowOSError(path, error);
  }
}

// Compares device and inode without following symbolic links, so a link and its target count as
// different. If either name is missing the answer is false, and the rename then reports the real
// error.
bool SameEntry(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  if (lstat(a.c_str(), &first) != 0 || lstat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

void CreateHardLink(const std::string& existing, const std::string& link) {
  CheckFileFault(FileOperation::Link, existing, link);
  if (::link(existing.c_str(), link.c_str()) != 0) ThrowOSError(existing, link, errno);
}

bool IsLinkUnsupportedError(const EOSError& error) {
  int code = error.ErrorCode();
  return code == EPERM || code == EXDEV || code == ENOTSUP || code == EMLINK;
}

void RenameReplace(const std::string& from, const std::string& to) {
  CheckFileFault(FileOperation::Rename, from, to);
  // rename() does nothing at all for two names of one file.
  if (SameEntry(from, to)) {
    // Both names already lead to the same file, so dropping `from` leaves what a rename should
    // have left.
    if (unlink(from.c_str()) != 0) ThrowOSError(from, errno);
    return;
  }
  if (rename(from.c_str(), to.c_str()) != 0) ThrowOSError(from, to, errno);
}

void SyncFile(const std::string& path) { SyncPath(path, O_RDONLY); }

void SyncDirectory(const std::string& path) {
  SyncPath(path.empty() ? std::string(".") : path, O_RDONLY | O_DIRECTORY);
}

void SyncFiles(const std::vector<std::string>& paths, size_t& failed) {
  // The file system of each file; a file that cannot be looked at fails.
  std::vector<dev_t> devices(paths.size());
  std::vector<int> errors(paths.size(), 0);
  ParallelFor(paths.size(), [&](size_t i) {
    struct stat info {};
    if (stat(paths[i].c_str(), &info) != 0) {
      errors[i] = errno;
    } else {
      devices[i] = info.st_dev;
    }
  });
  for (size_t i = 0; i < paths.size(); ++i) {
    if (errors[i] != 0) {
      failed = i;
      ThrowOSError(paths[i], errors[i]);
    }
  }
  // Each file system once, through its first file, in the order of the paths.
  std::map<dev_t, std::vector<size_t>> byDevice;
  std::vector<dev_t> order;
  for (size_t i = 0; i < paths.size(); ++i) {
    auto [found, added] = byDevice.try_emplace(devices[i]);
    if (added) order.push_back(devices[i]);
    found->second.push_back(i);
  }
  for (dev_t device : order) {
    const std::vector<size_t>& members = byDevice[device];
    const size_t first = members.front();
    int fd = open(paths[first].c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      failed = first;
      ThrowOSError(paths[first], errno);
    }
    int result = syncfs(fd);
    int error = errno;
    close(fd);
    if (result == 0) continue;
    if (error != ENOSYS) {
      failed = first;
      ThrowOSError(paths[first], error);
    }
    // No flush of a whole file system here: each file and folder on its own.
    std::set<std::string> folders;
    for (size_t i : members) {
      try {
        SyncFile(paths[i]);
      } catch (const EOSError&) {
        failed = i;
        throw;
      }
      folders.insert(ExtractFileDir(paths[i]));
    }
    // A folder that cannot be flushed keeps its entries as durable as its
    // file system makes them; the files themselves are.
    for (const std::string& folder : folders) {
      try {
        SyncDirectory(folder);
      } catch (const EOSError&) {
      }
    }
  }
}

void WriteFileAtomically(const std::string& path, std::string_view bytes, FileAccess access) {
  CheckFileFault(FileOperation::Write, path);
  const std::string temporary = path + ".tmp";
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  mode_t mode = 0666;
  if (access == FileAccess::OwnerOnly) {
    // A file left by an earlier attempt keeps its mode when opened again, so
    // the new file must be one of this call's own.
    unlink(temporary.c_str());
    flags |= O_EXCL;
    mode = 0600;
  }
  int fd = open(temporary.c_str(), flags, mode);
  if (fd < 0) ThrowOSError(temporary, errno);
  size_t written = 0;
  int error = 0;
  while (written < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    written += static_cast<size_t>(n);
  }
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(temporary.c_str());
    ThrowOSError(path, error);
  }
  SyncDirectory(ExtractFileDir(path));
}

}  // namespace platform
