/*
 * Answers questions about paths without changing files. Most answers come from one stat or lstat
 * call, and that choice decides whether a link is followed or described itself. FindFile and
 * ListDirectory both build their entries through EntryOf, so the two agree on every field but the
 * name. The yes-or-no queries turn a failed look into false, while those that return a value
 * mostly throw.
 */
#include "platform/FileQueries.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/FilePaths.h"
#include "platform/Parallel.h"
#include "platform/posix/FileDescriptors.h"
#include "platform/posix/PosixError.h"

namespace platform {

using namespace fileio;

namespace {

TDateTime WriteTimeOf(const struct stat& info) {
  return UnixToLocalDateTime(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
}

// Widened before multiplying, so the product is computed in 64 bits: 1 s and 500000000 ns give
// 1500000000.
int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// lastWriteTime is local time, while the marks keep the raw UTC nanoseconds, which a change of
// time zone does not shift.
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

// Folders with at least this many entries are described on several threads:
// each description is a system call of its own, and on a large folder those
// calls, not the reading of the folder, take the time.
constexpr size_t kParallelDescribeEntries = 1024;

// The entry `name` of the folder open as `folder`; nullopt when it vanished.
std::optional<DirectoryEntry> DescribeEntry(int folder, std::string& name) {
  // The first look follows a link. When that fails, the second describes the link itself, so a
  // dangling link is still listed. The name is moved out only on success.
  struct stat info {};
  if (fstatat(folder, name.c_str(), &info, 0) != 0 &&
      fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;  // gone meanwhile
  }
  return EntryOf(std::move(name), info);
}

}  // namespace

std::string GetCurrentDir() {
  std::vector<char> buffer(4096);
  // ERANGE means the buffer was too small: 4096 bytes become 8192, and so on until the path fits.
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

// True for anything that is not a folder, devices and pipes included. A dangling link counts as
// missing.
bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The trailing delimiter goes first, so that "a/b/" yields the name "b". Any failed look gives
// nullopt, not just a missing file.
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
  // Read-only means that nobody has a write bit; whether this process may write is not asked. Mode
  // 0444 qualifies, 0464 does not.
  if ((info.st_mode & 0222) == 0) attributes |= kAttributeReadOnly;
  return attributes;
}

uint32_t GetFileMode(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) ThrowOSError(path, errno);
  return static_cast<uint32_t>(info.st_mode & 0777);
}

uint32_t FileCreationMask() { return static_cast<uint32_t>(ProcessUmask()); }

// Folders are left out because on many file systems their link count includes their subfolders.
bool HasOtherNames(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && info.st_nlink > 1;
}

TDateTime GetLastWriteTime(const std::string& path) { return WriteTimeOf(StatOrThrow(path)); }

std::vector<DirectoryEntry> ListDirectory(const std::string& path) {
  ScopedDir dir(opendir(path.c_str()));
  if (!dir) ThrowOSError(path, errno);
  // The descriptor belongs to dir, which must stay open until the last entry has been described.
  int folder = dirfd(dir.get());
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno, cleared beforehand, tells
    // them apart.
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

  // One slot for each name, allocated in advance: every call writes its own index, so the threads
  // need no lock.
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
  // The order is by bytes, so "B" comes before "a", and does not depend on how the folder was
  // read.
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return entries;
}

// ENOTDIR belongs here too: it arises when a part of the path that should be a folder is a file.
bool IsNotFoundError(const EOSError& error) {
  return error.ErrorCode() == ENOENT || error.ErrorCode() == ENOTDIR;
}

namespace fileio {

mode_t ProcessUmask() {
  // Initialised once, even when several threads arrive together; a later change of the mask is not
  // noticed.
  static const mode_t mask = [] {
    FILE* status = fopen("/proc/self/status", "re");
    if (!status) return mode_t{0777};
    mode_t found = 0777;
    char line[256];
    unsigned int value = 0;
    while (fgets(line, sizeof line, status)) {
      // The value is octal: a line holding 0022 gives the mask 022. Without such a line the result
      // stays 0777.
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

}  // namespace fileio

}  // namespace platform
