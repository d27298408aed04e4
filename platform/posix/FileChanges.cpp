/*
 * Changes what lies at a path: modes, write times, folders, appended bytes, names. The functions
 * share no state, and each asks CheckFileFault before its first system call, so an injected
 * failure leaves the disk as it was. Real failures leave as exceptions carrying the errno value
 * and the path, or both paths for a rename.
 */
#include "platform/FileChanges.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/posix/FileDescriptors.h"
#include "platform/posix/FileFault.h"
#include "platform/posix/PosixError.h"
#include "platform/posix/WriteTimes.h"

namespace platform {

using namespace fileio;

// Only kAttributeReadOnly is looked at; other attribute bits are ignored. Setting it takes write
// permission from everyone, clearing it gives write permission back to the owner alone: 0664
// becomes 0444, then 0644.
void SetFileAttributes(const std::string& path, uint32_t attributes) {
  CheckFileFault(FileOperation::SetAttributes, path);
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) ThrowOSError(path, errno);
  if (S_ISLNK(info.st_mode)) ThrowOSError(path, ELOOP);
  mode_t mode = info.st_mode & 07777;
  mode = (attributes & kAttributeReadOnly) ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
  // AT_SYMLINK_NOFOLLOW: a link put in place since the look is refused, not followed.
  if (mode != (info.st_mode & 07777) &&
      fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
    // fchmodat reports a link as EOPNOTSUPP under this flag; as ELOOP it reads the same as the
    // refusal above.
    ThrowOSError(path, errno == EOPNOTSUPP ? ELOOP : errno);
  }
}

// The file's full mode, set-id and sticky bits included, is compared with the permission bits
// asked for. A file of mode 04755 asked to become 0755 is therefore changed and loses its
// set-user-ID bit.
void SetFileMode(const std::string& path, uint32_t mode) {
  CheckFileFault(FileOperation::SetAttributes, path);
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) ThrowOSError(path, errno);
  if (S_ISLNK(info.st_mode)) ThrowOSError(path, ELOOP);
  if ((info.st_mode & 07777) == (mode & 0777)) return;
  if (fchmodat(AT_FDCWD, path.c_str(), static_cast<mode_t>(mode & 0777), AT_SYMLINK_NOFOLLOW) !=
      0) {
    ThrowOSError(path, errno == EOPNOTSUPP ? ELOOP : errno);
  }
}

// Unlike the mode functions above, this follows a link and stamps its target.
void SetLastWriteTime(const std::string& path, TDateTime time) {
  CheckFileFault(FileOperation::SetLastWriteTime, path);
  const auto times = LastWriteTimes(time);
  if (utimensat(AT_FDCWD, path.c_str(), times.data(), 0) != 0) ThrowOSError(path, errno);
}

// Tries each leading part in turn: "a/b/c" gives "a", "a/b" and "a/b/c". Parts that exist already
// are passed over, and an empty path is no error.
void CreateDirectories(const std::string& path) {
  if (path.empty()) return;
  CheckFileFault(FileOperation::CreateDirectory, path);
  // The folders this call made, so that a failure takes them away again.
  std::vector<std::string> made;
  auto fail = [&made](const std::string& failed, int error) {
    // Deepest first, since rmdir takes only empty folders. Its result is ignored: a folder someone
    // else has filled meanwhile stays.
    for (auto it = made.rbegin(); it != made.rend(); ++it) rmdir(it->c_str());
    ThrowOSError(failed, error);
  };
  std::string partial;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    partial = path.substr(0, slash);
    if (!partial.empty()) {
      if (mkdir(partial.c_str(), 0777) == 0) {
        made.push_back(partial);
      } else if (errno != EEXIST) {
        fail(partial, errno);
      }
    }
    start = slash + 1;
  }
  // EEXIST above may also have meant a file, so the end result is checked. stat follows links: a
  // link to a folder is good enough here.
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) fail(path, errno);
  if (!S_ISDIR(info.st_mode)) fail(path, ENOTDIR);
}

// Parents made on the way get mode 0700 too, and stay if a later step fails. The last folder may
// exist already, but must be a real folder owned by the effective user.
void CreatePrivateDirectory(const std::string& path) {
  if (path.empty()) ThrowOSError(path, ENOENT);
  CheckFileFault(FileOperation::CreateDirectory, path);
  size_t start = path.front() == '/' ? 1 : 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string partial = path.substr(0, slash);
    if (!partial.empty() && mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      ThrowOSError(partial, errno);
    }
    start = slash + 1;
  }
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) ThrowOSError(path, errno);
  if (S_ISLNK(info.st_mode)) ThrowOSError(path, ELOOP);
  if (!S_ISDIR(info.st_mode)) ThrowOSError(path, ENOTDIR);
  if (info.st_uid != geteuid()) ThrowOSError(path, EPERM);
  // A folder that was there before may be open to others: 0755 is narrowed to 0700.
  if ((info.st_mode & 077) != 0 && chmod(path.c_str(), info.st_mode & 0700) != 0) {
    ThrowOSError(path, errno);
  }
}

void RemoveDirectory(const std::string& path) {
  CheckFileFault(FileOperation::RemoveDirectory, path);
  if (rmdir(path.c_str()) != 0) ThrowOSError(path, errno);
}

// O_APPEND puts each write at the current end of the file, even when another process has extended
// it. Empty bytes still create a missing file.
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
  // These three errors mean that the flag is not supported; others, an existing target among them,
  // are final.
  if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) ThrowOSError(from, to, error);
  // The file system cannot refuse atomically. A hard link does refuse an
  // existing target; folders and file systems without links fall back to a
  // check just before a plain rename.
  if (link(from.c_str(), to.c_str()) == 0) {
    // Both names exist at this point. If the old one cannot be removed, the new one is taken back,
    // so a failed call leaves the file under its old name.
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

}  // namespace platform
