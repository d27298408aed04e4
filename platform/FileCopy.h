#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Copying a file with its content, permission bits and last-write time. Passes the fault hook
// (FileFaultHook.h) as FileOperation::Copy. Every failure of an operation throws EOSError with the
// OS's text and the path(s) involved. May be called from any thread.
namespace platform {

// Copies a file with its content, permission bits and last-write time. With
// `failIfExists` an existing `to` makes it fail (EEXIST); otherwise `to` is
// overwritten. Copying a file onto itself fails (EINVAL) and leaves it intact.
// A copy that fails half-way removes the partial target.
void CopyFile(const std::string& from, const std::string& to, bool failIfExists);

// What CopyFile does about the target's way to the disk.
enum class CopyWriteBack {
  Lazy,   // whenever the system gets to it
  Start,  // started as soon as the bytes are in, without waiting for it: a later
          // flush (SyncFiles) then finds most of the work done
};
// Told, on the copying thread, how far a copy has come: the bytes copied so
// far and the source's size.
using CopyProgress = std::function<void(uint64_t copied, uint64_t size)>;
// With `progress`, a file larger than `progressPiece` bytes goes over in pieces
// of that size, and `progress` is called after each (not for a smaller file).
// With `targetMode` the target gets exactly those permission bits (0777), from
// the moment it exists, instead of the source's. REQUIRES: `progressPiece` > 0.
constexpr uint64_t kCopyProgressPiece = uint64_t{32} << 20;
void CopyFile(const std::string& from, const std::string& to, bool failIfExists,
              CopyWriteBack writeBack, const CopyProgress& progress = nullptr,
              std::optional<uint32_t> targetMode = std::nullopt,
              uint64_t progressPiece = kCopyProgressPiece);

}  // namespace platform
