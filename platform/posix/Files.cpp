#include "platform/Files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/Parallel.h"
#include "platform/Unicode.h"
#include "platform/posix/FileFault.h"
#include "platform/posix/FolderNameLookup.h"
#include "platform/posix/PosixError.h"
#include "platform/posix/WriteTimes.h"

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

struct stat StatOrThrow(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) ThrowOSError(path, errno);
  return info;
}

TDateTime WriteTimeOf(const struct stat& info) {
  return UnixToLocalDateTime(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
}

int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

DirectoryEntry EntryOf(std::string name, const struct stat& info) {
  DirectoryEntry entry;
  entry.name = std::move(name);
  entry.isDirectory = S_ISDIR(info.st_mode);
  entry.size = static_cast<int64_t>(info.st_size);
  entry.lastWriteTime = WriteTimeOf(info);
  entry.marks.device = static_cast<uint64_t>(info.st_dev);
  entry.marks.inode = static_cast<uint64_t>(info.st_ino);
  entry.marks.modifyTime = Nanoseconds(info.st_mtim);
  entry.marks.changeTime = Nanoseconds(info.st_ctim);
  entry.linkCount = static_cast<int64_t>(info.st_nlink);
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

// Calls `visit` with the name of every entry of `folder` but "." and "..";
// nothing when the folder cannot be read.
template <typename Visit>
void VisitNames(const std::string& folder, Visit visit) {
  ScopedDir dir(opendir(folder.empty() ? "." : folder.c_str()));
  if (!dir) return;
  while (struct dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") visit(name);
  }
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The entry of `folder` whose name folds to `folded`, the first in byte order
// when several do; nullopt when there is none or the folder cannot be read.
std::optional<std::string> FindFoldedName(const std::string& folder, const std::string& folded) {
  std::optional<std::string> found;
  VisitNames(folder, [&](std::string_view name) {
    // Folding keeps the length of ASCII names, so most entries are ruled out
    // by their length alone (a non-ASCII name may fold to another length).
    if (IsAscii(name) && name.size() != folded.size()) return;
    if (CaseFold(name) == folded && (!found || name < *found)) found = std::string(name);
  });
  return found;
}

bool EntryExists(const std::string& path) {
  struct stat info {};
  return lstat(path.empty() ? "." : path.c_str(), &info) == 0;
}

// The process's file mode creation mask, read once without changing it (the
// umask call would set it, racing with files other threads create). All
// bits when it cannot be read, so that callers always set a mode themselves.
mode_t ProcessUmask() {
  static const mode_t mask = [] {
    FILE* status = fopen("/proc/self/status", "re");
    if (!status) return mode_t{0777};
    mode_t found = 0777;
    char line[256];
    unsigned int value = 0;
    while (fgets(line, sizeof line, status)) {
      if (sscanf(line, "Umask: %o", &value) == 1) {
        found = static_cast<mode_t>(value & 0777);
        break;
      }
    }
    fclose(status);
    return found;
  }();
  return mask;
}

// Copies the rest of `in` to `out`: in the kernel where it can, else through
// a buffer. `size` is the length `in` had when opened: the kernel copy ends
// there without a last call that finds nothing more (a file that claims to be
// empty is still read until it ends, as some special files do).
void CopyContent(int in, int out, int64_t size, const std::string& from, const std::string& to,
                 const CopyProgress& progress) {
  // Pieces only where someone is told about them: each is one more call.
  const bool inPieces = progress && size > static_cast<int64_t>(kCopyProgressPiece);
  const size_t piece = inPieces ? static_cast<size_t>(kCopyProgressPiece) : size_t{1} << 30;
  auto tell = [&](int64_t copied) {
    if (inPieces) progress(static_cast<uint64_t>(copied), static_cast<uint64_t>(size));
  };
  bool kernelCopy = true;
  int64_t copied = 0;
  while (kernelCopy) {
    if (size > 0 && copied >= size) return;
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, piece, 0);
    if (n == 0) return;
    if (n > 0) {
      copied += n;
      tell(copied);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP &&
        errno != EBADF) {
      ThrowOSError(from, to, errno);
    }
    kernelCopy = false;
  }
  std::vector<char> buffer(1 << 20);
  int64_t told = copied;
  for (;;) {
    ssize_t n = read(in, buffer.data(), buffer.size());
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowOSError(from, errno);
    }
    WriteAll(out, buffer.data(), static_cast<size_t>(n), to);
    copied += n;
    if (copied - told >= static_cast<int64_t>(kCopyProgressPiece)) {
      tell(copied);
      told = copied;
    }
  }
}

}  // namespace

// ------------------------------------------------------------------- names

namespace {

// ResolvePath's walk. `lookup(folder, part)` searches a folder for the entry
// a component without an entry of its own spelling stands for, and returns
// its spelling, if any; `knownFolder(path)` may vouch for a folder's
// existence without a look-up. Sets `exists` to whether the last component
// names an entry.
template <typename Lookup, typename KnownFolder>
std::string ResolveComponents(const std::string& path, Lookup lookup, KnownFolder knownFolder,
                              bool& exists) {
  std::string native = ToNativePath(path);
  // Doubled separators collapse.
  native.erase(std::unique(native.begin(), native.end(),
                           [](char a, char b) { return a == '/' && b == '/'; }),
               native.end());
  exists = true;
  // The longest leading part that exists as spelled needs no search: every
  // component in it names its own entry. For the usual cases (the whole path,
  // or a new file in an existing folder) one or two look-ups settle that.
  size_t searchFrom = 0;
  std::string resolved = !native.empty() && native.front() == '/' ? "/" : "";
  if (!native.empty()) {
    if (EntryExists(native)) return native;
    for (size_t end = native.size(); end > 1;) {
      size_t slash = native.rfind('/', end - 1);
      if (slash == std::string::npos || slash == 0) break;
      if (knownFolder(native.substr(0, slash + 1)) || EntryExists(native.substr(0, slash))) {
        resolved = native.substr(0, slash + 1);
        searchFrom = slash + 1;
        break;
      }
      end = slash;
    }
  }
  bool searching = true;  // false once a component has no existing entry
  // The component after the existing part was just found missing as spelled
  // (the whole path or a longer part was looked up above).
  bool knownMissing = !native.empty();
  size_t start = searchFrom;
  while (start < native.size()) {
    size_t slash = native.find('/', start);
    if (slash == std::string::npos) slash = native.size();
    std::string part = native.substr(start, slash - start);
    start = slash + 1;
    if (part.empty()) continue;
    std::string chosen = part;
    const bool missing = knownMissing || !EntryExists(resolved + part);
    knownMissing = false;
    if (searching && part != "." && part != ".." && missing) {
      std::optional<std::string> found = lookup(resolved, part);
      searching = found.has_value();
      if (found) chosen = std::move(*found);
    }
    resolved += chosen;
    if (slash < native.size()) resolved += '/';
  }
  exists = searching;
  return resolved;
}

}  // namespace

std::string ResolvePath(const std::string& path) {
  bool exists = false;
  return ResolvePath(path, exists);
}

std::string ResolvePath(const std::string& path, bool& exists) {
  // A name in a folder the installed cache keeps is answered from its listing alone, which
  // is as current as a look of its own: the folder needs no search, and the name none
  // either. Anything else takes the walk.
  const std::string native = ToNativePath(path);
  const size_t slash = native.rfind('/');
  if (slash != std::string::npos && slash > 0 && native.find("//") == std::string::npos) {
    const std::string name = native.substr(slash + 1);
    std::optional<std::string> found;
    if (!name.empty() && name != "." && name != ".." &&
        LookUpCachedEntry(native.substr(0, slash + 1), name, found)) {
      exists = found.has_value();
      return found ? native.substr(0, slash + 1) + *found : native;
    }
  }
  return ResolveComponents(
      path,
      [](const std::string& folder, const std::string& part) {
        const std::string folded = CaseFold(part);
        std::optional<std::string> found;
        if (LookUpCachedName(folder, folded, found)) return found;
        return FindFoldedName(folder, folded);
      },
      [](const std::string&) { return false; }, exists);
}

std::string PathResolver::Resolve(const std::string& path) {
  bool exists = false;
  return Resolve(path, exists);
}

std::string PathResolver::ResolveUnchanged(const std::string& path, bool& exists) {
  std::string native = ToNativePath(path);
  const size_t slash = native.rfind('/');
  if (slash != std::string::npos && native.find("//") == std::string::npos) {
    auto listing = FListings.find(native.substr(0, slash + 1));
    const std::string_view name = std::string_view(native).substr(slash + 1);
    if (listing != FListings.end() && !name.empty() && name != "." && name != "..") {
      auto found = listing->second.find(CaseFold(name));
      exists = found != listing->second.end();
      if (!exists) return native;
      return native.substr(0, slash + 1) + found->second;
    }
  }
  return Resolve(path, exists);
}

std::string PathResolver::Resolve(const std::string& path, bool& exists) {
  return ResolveComponents(
      path,
      [this](const std::string& folder, const std::string& part) -> std::optional<std::string> {
        auto [listing, added] = FListings.try_emplace(folder);
        if (added) {
          VisitNames(folder, [&names = listing->second](std::string_view name) {
            auto [entry, inserted] = names.try_emplace(CaseFold(name), name);
            if (!inserted && name < entry->second) entry->second = std::string(name);
          });
        }
        auto found = listing->second.find(CaseFold(part));
        if (found == listing->second.end()) return std::nullopt;
        return found->second;
      },
      [this](const std::string& folder) { return FListings.contains(folder); }, exists);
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

std::string RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
  if (!resolved) ThrowOSError(path, errno);
  return resolved.get();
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
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) ThrowOSError(path, errno);
  if (S_ISLNK(info.st_mode)) ThrowOSError(path, ELOOP);
  mode_t mode = info.st_mode & 07777;
  mode = (attributes & kAttributeReadOnly) ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
  // AT_SYMLINK_NOFOLLOW: a link put in place since the look is refused, not followed.
  if (mode != (info.st_mode & 07777) &&
      fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
    ThrowOSError(path, errno == EOPNOTSUPP ? ELOOP : errno);
  }
}

uint32_t GetFileMode(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) ThrowOSError(path, errno);
  return static_cast<uint32_t>(info.st_mode & 0777);
}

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

uint32_t FileCreationMask() { return static_cast<uint32_t>(ProcessUmask()); }

bool HasOtherNames(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && info.st_nlink > 1;
}

TDateTime GetLastWriteTime(const std::string& path) { return WriteTimeOf(StatOrThrow(path)); }

void SetLastWriteTime(const std::string& path, TDateTime time) {
  CheckFileFault(FileOperation::SetLastWriteTime, path);
  const auto times = LastWriteTimes(time);
  if (utimensat(AT_FDCWD, path.c_str(), times.data(), 0) != 0) ThrowOSError(path, errno);
}

namespace {

// Folders with at least this many entries are described on several threads:
// each description is a system call of its own, and on a large folder those
// calls, not the reading of the folder, take the time.
constexpr size_t kParallelDescribeEntries = 1024;

// The entry `name` of the folder open as `folder`; nullopt when it vanished.
std::optional<DirectoryEntry> DescribeEntry(int folder, std::string& name) {
  struct stat info {};
  if (fstatat(folder, name.c_str(), &info, 0) != 0 &&
      fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;  // gone meanwhile
  }
  return EntryOf(std::move(name), info);
}

}  // namespace

std::vector<DirectoryEntry> ListDirectory(const std::string& path) {
  ScopedDir dir(opendir(path.c_str()));
  if (!dir) ThrowOSError(path, errno);
  int folder = dirfd(dir.get());
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    struct dirent* entry = readdir(dir.get());
    if (!entry) {
      if (errno != 0) ThrowOSError(path, errno);
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }

  std::vector<std::optional<DirectoryEntry>> described(names.size());
  auto describe = [&](size_t i) { described[i] = DescribeEntry(folder, names[i]); };
  if (names.size() < kParallelDescribeEntries) {
    for (size_t i = 0; i < names.size(); ++i) describe(i);
  } else {
    ParallelFor(names.size(), describe);
  }

  std::vector<DirectoryEntry> entries;
  entries.reserve(described.size());
  for (std::optional<DirectoryEntry>& entry : described) {
    if (entry) entries.push_back(std::move(*entry));
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return entries;
}

// ----------------------------------------------------------------- changes

void CreateDirectories(const std::string& path) {
  if (path.empty()) return;
  CheckFileFault(FileOperation::CreateDirectory, path);
  // The folders this call made, so that a failure takes them away again.
  std::vector<std::string> made;
  auto fail = [&made](const std::string& failed, int error) {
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
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) fail(path, errno);
  if (!S_ISDIR(info.st_mode)) fail(path, ENOTDIR);
}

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
  if ((info.st_mode & 077) != 0 && chmod(path.c_str(), info.st_mode & 0700) != 0) {
    ThrowOSError(path, errno);
  }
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

bool IsNotFoundError(const EOSError& error) {
  return error.ErrorCode() == ENOENT || error.ErrorCode() == ENOTDIR;
}

void DeleteFile(const std::string& path) {
  CheckFileFault(FileOperation::Delete, path);
  if (unlink(path.c_str()) != 0) ThrowOSError(path, errno);
}

void CopyFile(const std::string& from, const std::string& to, bool failIfExists) {
  CopyFile(from, to, failIfExists, CopyWriteBack::Lazy);
}

void CopyFile(const std::string& from, const std::string& to, bool failIfExists,
              CopyWriteBack writeBack, const CopyProgress& progress,
              std::optional<uint32_t> targetMode) {
  CheckFileFault(FileOperation::Copy, from, to);
  ScopedFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.Get() < 0) ThrowOSError(from, errno);
  struct stat source {};
  if (fstat(in.Get(), &source) != 0) ThrowOSError(from, errno);
  if (S_ISDIR(source.st_mode)) ThrowOSError(from, EISDIR);

  // A target created here is new and empty: it can be neither the source nor
  // in need of truncation.
  const mode_t mode = targetMode ? static_cast<mode_t>(*targetMode & 0777) : source.st_mode & 0777;
  ScopedFd out(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  // A new file has the source's mode unless the umask took bits away.
  const bool modeSet = out.Get() >= 0 && (mode & ~ProcessUmask()) == mode;
  off_t oldSize = 0;
  if (out.Get() < 0) {
    if (errno != EEXIST || failIfExists) ThrowOSError(to, errno);
    // An existing target is opened without truncation first, so that copying
    // a file onto itself is detected before its content is lost.
    out.Reset(open(to.c_str(), O_WRONLY | O_CLOEXEC));
    if (out.Get() < 0) ThrowOSError(to, errno);
    struct stat target {};
    if (fstat(out.Get(), &target) != 0) ThrowOSError(to, errno);
    if (target.st_dev == source.st_dev && target.st_ino == source.st_ino) {
      ThrowOSError(from, to, EINVAL);
    }
    oldSize = target.st_size;
  }
  try {
    if (oldSize != 0 && ftruncate(out.Get(), 0) != 0) ThrowOSError(to, errno);
    CopyContent(in.Get(), out.Get(), static_cast<int64_t>(source.st_size), from, to, progress);
    if (!modeSet && fchmod(out.Get(), mode) != 0) ThrowOSError(to, errno);
    struct timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = source.st_mtim;
    if (futimens(out.Get(), times) != 0) ThrowOSError(to, errno);
    // Only a hint: whether and when the data reach the disk is the business
    // of the flush that follows, which reports any failure.
    if (writeBack == CopyWriteBack::Start && source.st_size > 0) {
      sync_file_range(out.Get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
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
