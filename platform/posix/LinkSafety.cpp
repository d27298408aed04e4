#include "platform/posix/LinkSafety.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "platform/FilePaths.h"
#include "platform/LinkSafety.h"
#include "platform/posix/PosixError.h"

namespace platform {
namespace {

// Closes a descriptor on every way out of a routine.
class Fd {
 public:
  explicit Fd(int fd) : FFd(fd) {}
  ~Fd() {
    if (FFd >= 0) close(FFd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return FFd; }
  void Reset(int fd) {
    if (FFd >= 0) close(FFd);
    FFd = fd;
  }

 private:
  int FFd;
};

[[noreturn]] void ThrowLink(const std::string& path) {
  throw EOSError(path + ": symbolic link inside the program folder", ELOOP);
}

std::vector<std::string> Components(const std::string& relative) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    if (end > start) parts.push_back(relative.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

int OpenFolder(const std::string& folder, const std::string& path) {
  // The program folder itself may be reached through links: only what lies beneath it counts.
  int fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) ThrowOSError(path, errno);
  return fd;
}

// The last component of `relative` seen from the folder `parent`: an error when it is a link.
void CheckLast(int parent, const std::string& last, const std::string& path) {
  struct stat info {};
  if (fstatat(parent, last.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    ThrowOSError(path, errno);
  }
  if (S_ISLNK(info.st_mode)) ThrowLink(path);
}

}  // namespace

namespace linksafety {

bool CheckWithOpenat2(const std::string& folder, const std::string& relative,
                      const std::string& path) {
  std::vector<std::string> parts = Components(relative);
  if (parts.empty()) return true;
  Fd root(OpenFolder(folder, path));
  std::string parentPath = ".";
  for (size_t i = 0; i + 1 < parts.size(); ++i) parentPath += "/" + parts[i];
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = syscall(SYS_openat2, root.Get(), parentPath.c_str(), &how, sizeof how);
  if (fd < 0) {
    const int error = errno;
    // No such call (an older kernel, or one a sandbox forbids): the caller walks instead.
    if (error == ENOSYS || error == EPERM) return false;
    // Resolution runs from the left, so a missing folder means no link before it; nothing
    // beneath a missing folder exists.
    if (error == ENOENT) return true;
    if (error == ELOOP || error == EXDEV) ThrowLink(path);
    ThrowOSError(path, error);
  }
  Fd parent(static_cast<int>(fd));
  CheckLast(parent.Get(), parts.back(), path);
  return true;
}

void CheckByComponents(const std::string& folder, const std::string& relative,
                       const std::string& path) {
  std::vector<std::string> parts = Components(relative);
  if (parts.empty()) return;
  Fd current(OpenFolder(folder, path));
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    struct stat info {};
    if (fstatat(current.Get(), parts[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return;
      ThrowOSError(path, errno);
    }
    if (S_ISLNK(info.st_mode)) ThrowLink(path);
    int next =
        openat(current.Get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      // Replaced by a link or a file since the look: refused all the same.
      if (errno == ELOOP || errno == ENOTDIR) ThrowLink(path);
      if (errno == ENOENT) return;
      ThrowOSError(path, errno);
    }
    current.Reset(next);
  }
  CheckLast(current.Get(), parts.back(), path);
}

}  // namespace linksafety

namespace {

std::string ExpandedFolder(const std::string& folder) {
  return ExcludeTrailingPathDelimiter(ExpandFileName(ToNativePath(folder)));
}

// RequireNoLinkBeneath with the folder already expanded, for `target`, naming `path`.
void CheckBeneath(const std::string& base, const std::string& target, const std::string& path,
                  const std::string& folder) {
  const std::string full = ExcludeTrailingPathDelimiter(ExpandFileName(ToNativePath(target)));
  const std::string prefix = base == "/" ? base : base + "/";
  if (full.size() <= prefix.size() || full.compare(0, prefix.size(), prefix) != 0) {
    throw EOSError(path + ": not inside " + folder, EXDEV);
  }
  const std::string relative = full.substr(prefix.size());
  if (!linksafety::CheckWithOpenat2(base, relative, path)) {
    linksafety::CheckByComponents(base, relative, path);
  }
}

}  // namespace

void RequireNoLinkBeneath(const std::string& folder, const std::string& path) {
  CheckBeneath(ExpandedFolder(folder), path, path, folder);
}

LinkFreeFolders::LinkFreeFolders(std::string folder) : FFolder(ExpandedFolder(folder)) {}

void LinkFreeFolders::RequireNoLinkAbove(const std::string& path) {
  std::string dir = ExtractFileDir(ToNativePath(path));
  if (FFree.contains(dir)) return;
  if (ExpandedFolder(dir) != FFolder) {
    CheckBeneath(FFolder, dir, path, FFolder);
    // The check of a missing folder speaks only for the part of the way that exists: the
    // folder is looked at again once it has been made.
    struct stat info {};
    if (lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  }
  FFree.insert(std::move(dir));
}

bool IsSymbolicLink(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool IsLinkError(const EOSError& error) { return error.ErrorCode() == ELOOP; }

}  // namespace platform
