#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Errors.h"

// Looks at files and folders without changing them: existence, size, attributes, times,
// folder listings, and the process's current folder. The operations take native paths
// ('/'-separated, case-sensitive; see NameResolution.h). Every failure of an operation throws
// EOSError with the OS's text and the path(s) involved. All functions may be called from any
// thread; relative paths depend on the process-wide current folder (SetCurrentDir).
namespace platform {

// The current folder of the process.
std::string GetCurrentDir();

// Makes `path` the current folder of the process (a process-wide change).
void SetCurrentDir(const std::string& path);

// The absolute path of an existing entry with every symbolic link, "." and
// ".." resolved: one name for each folder however it is reached.
std::string RealPath(const std::string& path);

// Attribute flags with the values of the Windows attributes. Only read-only,
// directory and archive mean something here: read-only is "nobody may write",
// archive is reported for every file that is not a folder. Hidden and system
// are accepted by SetFileAttributes and ignored.
enum FileAttributeFlags : uint32_t {
  kAttributeReadOnly = 0x01,
  kAttributeHidden = 0x02,
  kAttributeSystem = 0x04,
  kAttributeDirectory = 0x10,
  kAttributeArchive = 0x20,
};

// What tells one version of a file from another without reading it: the
// file's identity and its change times to the nanosecond. A write changes the
// status-change time even when it keeps the size and puts the modification
// time back; only the kernel sets it. Zero everywhere when unknown.
struct FileChangeMarks {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t modifyTime = 0;  // nanoseconds since the Unix epoch (UTC)
  int64_t changeTime = 0;  // the same, of the last status change
  bool operator==(const FileChangeMarks&) const = default;
};

// One entry of a folder.
struct DirectoryEntry {
  std::string name;  // without folder
  bool isDirectory = false;
  int64_t size = 0;
  TDateTime lastWriteTime = 0;  // local time, to the millisecond
  FileChangeMarks marks;        // from the same look-up as the fields above
  int64_t linkCount = 1;        // names the file has (hard links), 1 where unknown
};

// True when the path names an existing entry that is not a folder (symbolic
// links are followed).
bool FileExists(const std::string& path);

// True when the path names an existing folder.
bool DirectoryExists(const std::string& path);

// The entry a path names (links followed), or nothing when there is none.
std::optional<DirectoryEntry> FindFile(const std::string& path);

// The size in bytes.
int64_t FileSize(const std::string& path);

// The attribute flags (FileAttributeFlags) of an existing entry.
uint32_t GetFileAttributes(const std::string& path);

// The permission bits (0777) of the entry itself: a symbolic link is not
// followed (its own bits mean nothing, so callers refuse links first).
uint32_t GetFileMode(const std::string& path);

// The process's file mode creation mask (umask), as read once at the first
// call: the bits a new file of this process does not get.
uint32_t FileCreationMask();

// Whether the entry has names besides this one (hard links): a change of its
// mode or content then reaches them too. False for a missing entry.
bool HasOtherNames(const std::string& path);

// The last-write time in local time, to the millisecond (rounded down).
TDateTime GetLastWriteTime(const std::string& path);

// The entries of a folder without "." and "..", hidden ones included, sorted by
// name (byte order). Symbolic links are described by what they point to; an
// entry that vanishes while the folder is read is left out.
std::vector<DirectoryEntry> ListDirectory(const std::string& path);

// Whether an error of the operations above means that a path (or a folder on
// it) does not exist.
bool IsNotFoundError(const EOSError& error);

}  // namespace platform
