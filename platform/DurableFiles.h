#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Errors.h"

// File operations for changes that must survive a crash or a power cut: a
// second name for a file, a rename that replaces its target in one step, and
// flushes of a file or a folder to the disk.
//
// Every failure throws EOSError with the OS's text and the path(s) involved.
// The mutating operations pass the fault hook of the file layer (Files.h).
// Any thread.
namespace platform {

// Gives the existing file `existing` the second name `link`, so that both
// names mean the same content. Fails (EEXIST) when `link` exists. Passes the
// fault hook as FileOperation::Link.
void CreateHardLink(const std::string& existing, const std::string& link);

// Whether a failure of CreateHardLink means that the file system keeps no
// second names (or not across these folders), so that a copy must stand in.
bool IsLinkUnsupportedError(const EOSError& error);

// Renames `from` to `to`; an existing file `to` is replaced in the same step,
// so that the name `to` never goes missing. When both names already mean the
// same file, `from` is removed and `to` stays. Passes the fault hook as
// FileOperation::Rename.
void RenameReplace(const std::string& from, const std::string& to);

// Forces the content of a file, or the entries of a folder, to the disk.
void SyncFile(const std::string& path);
void SyncDirectory(const std::string& path);

// Forces the content of every file of `paths`, and the entries of the folders
// holding them, to the disk: SyncFile and SyncDirectory for all of them, done
// as one flush of each file system involved (the cost of a flush is mostly
// the disk's own, and one flush of many files pays it once). Other files of
// those file systems may be flushed as well. Throws EOSError naming the first
// path in order that is missing or whose file system could not be flushed;
// `failed` is then its index.
void SyncFiles(const std::vector<std::string>& paths, size_t& failed);

// Who may read and write a file that WriteFileAtomically makes.
enum class FileAccess {
  Default,    // as the process's umask allows (0666 less it)
  OwnerOnly,  // mode 0600, from the moment the new file exists
};

// Replaces the content of `path` in one step: the bytes go to a new file
// beside it (`path` + ".tmp"), which is flushed and renamed over `path`, and
// the folder is flushed. A reader sees the old content or the new one, never a
// part. Passes the fault hook as FileOperation::Write on `path`.
void WriteFileAtomically(const std::string& path, std::string_view bytes,
                         FileAccess access = FileAccess::Default);

}  // namespace platform
