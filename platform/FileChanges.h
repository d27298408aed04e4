#pragma once

#include <cstdint>
#include <string>

#include "platform/Clock.h"
#include "platform/FileQueries.h"

// Changes to files and folders: creation, removal, renames, attributes and times. The
// operations take native paths ('/'-separated, case-sensitive; see NameResolution.h) and pass
// the fault hook (FileFaultHook.h) before they touch anything. Every failure of an operation throws
// EOSError with the OS's text and the path(s) involved. All functions may be called from any
// thread.
namespace platform {

// Sets the attributes of the entry itself, never of what a link points to: a symbolic link
// fails (EOSError, ELOOP). With kAttributeReadOnly every write bit is cleared;
// without it the owner's write bit is set (the other bits stay). So
// `SetFileAttributes(path, kAttributeArchive)` makes a file writable again.
void SetFileAttributes(const std::string& path, uint32_t attributes);

// Gives the entry exactly the permission bits `mode` (0777), never those of
// what a symbolic link points to (EOSError, ELOOP). Passes the fault hook as
// FileOperation::SetAttributes.
void SetFileMode(const std::string& path, uint32_t mode);

// Sets the last-write time (local time, to the millisecond); the access time
// stays. GetLastWriteTime afterwards returns exactly `time` when `time` came
// from GetLastWriteTime or names a whole millisecond.
void SetLastWriteTime(const std::string& path, TDateTime time);

// Creates the folder and every missing parent. Existing folders are fine. A
// failure (a name too long for the system, say) removes the folders this call
// made before it throws.
void CreateDirectories(const std::string& path);

// Removes an empty folder.
void RemoveDirectory(const std::string& path);

// Makes `path` a folder of this user alone: created with mode 0700 when
// missing (missing parents too, with the same mode); an existing folder of
// this user loses its group and other bits. Fails (EOSError) when the name is
// taken by something else than a folder of this user, a symbolic link
// included. Passes the fault hook as FileOperation::CreateDirectory.
void CreatePrivateDirectory(const std::string& path);

// Appends bytes to a file, creating it when missing; never truncates.
void AppendToFile(const std::string& path, const std::string& bytes);

// Renames a file or folder; FAILS (EOSError, EEXIST) when `to` exists, whatever
// it is. Where the file system cannot refuse atomically, a hard link followed
// by removing `from` (or, for folders, a check before the rename) stands in.
void RenameNoReplace(const std::string& from, const std::string& to);

// Deletes a file (not a folder). The file's attributes do not matter.
void DeleteFile(const std::string& path);

}  // namespace platform
