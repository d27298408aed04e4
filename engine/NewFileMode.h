#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Which permission bits a client file written by an update gets. The master
// copy (a server or a share) gives no trustworthy mode of its own: a file
// that replaces another keeps the old file's bits, and a new one is a program
// when its content says so, and otherwise plain data. Neither is ever given
// more than its owner's umask allows, nor the write bits of group and others
// that a share's own file may carry.
//
// NewFileMode and IsExecutableContent are pure; NewFileModeFor reads the file
// it is given. Any thread.

// How many leading bytes IsExecutableContent looks at.
constexpr size_t kExecutableHeadLength = 4;

// Whether content starting with `head` is a program the system starts
// itself: an ELF file ("\x7F" "ELF") or a script ("#!").
bool IsExecutableContent(std::string_view head);

// The permission bits (0777) for a new client file: `replacedMode` (the bits
// of the file it replaces) when there is one; otherwise 0755 for executable
// content and 0644 for anything else, less `creationMask` (the umask).
uint32_t NewFileMode(std::optional<uint32_t> replacedMode, bool executable, uint32_t creationMask);

// NewFileMode for the file whose content lies at `path` (the source of a copy
// or the new file itself; only its first bytes are read, and only without
// `replacedMode`), with the process's umask. Throws EOSError when the file
// cannot be read.
uint32_t NewFileModeFor(const std::string& path, std::optional<uint32_t> replacedMode);
