#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/FileQueries.h"

class TFilesList;

// The CRC-32 values of a program folder's files as the last inventory found
// them, and their SHA-256 as the last check against a signed release found
// them, kept between runs so that an unchanged file is not read again.
//
// One cache file per program folder, in $XDG_CACHE_HOME/ZodeveVirevud/ (a
// folder of the user alone), named after a hash of the folder's real path;
// the path itself is recorded inside and a file of another folder is ignored.
// An entry holds the file's inventory key, size, change marks (device, inode,
// modification and status-change time to the nanosecond) and CRC-32; it is
// trusted only while the file still has exactly that size and those marks.
//
// The moment the entries were recorded is noted before the folder is listed.
// A file whose modification or status-change time is not older than that
// moment less kTimestampSlack could have been written again within the same
// timestamp after its CRC was read, so its entry is never trusted (and never
// stored): the file is read at the next run.
//
// The cache only ever saves work: a missing, unwritable, damaged, truncated,
// foreign or older-format cache is ignored (and replaced when the folder
// allows), and no failure of the cache reaches the caller.
//
// Owned by the routine that makes the inventory; one thread at a time.
//
// File layout, in this machine's byte order: the 8 bytes kMagic, a u32
// format version, the u32 0x01020304, the i64 moment of recording
// (nanoseconds since the Unix epoch), the u32 length and bytes of the
// folder's real path, the u32 number of entries, each entry as the u32
// length and bytes of its key, then i64 size, u64 device, u64 inode, i64
// modification time, i64 status-change time, u32 CRC-32 (0: not known), the
// u32 length and bytes of the SHA-256 in hex (empty: not known); last the u32
// CRC-32 of every byte before it.
class TFileCrcCache {
 public:
  static constexpr char kMagic[9] = "KSCRCSUM";
  static constexpr uint32_t kVersion = 2;
  // The coarsest timestamps of the file systems a program folder may lie on
  // (two seconds on FAT), which also covers a kernel clock a tick behind.
  static constexpr int64_t kTimestampSlack = 2'000'000'000;

  // Loads the cache of the program folder `rootDir` and notes the present
  // moment as the one Store records; call it before the folder is listed.
  explicit TFileCrcCache(const std::string& rootDir);
  // The same with the moment of recording given (nanoseconds since the Unix
  // epoch), for tests that need an entry recorded before or after a change.
  TFileCrcCache(const std::string& rootDir, int64_t recordedAt);
  // The index refers into the entries.
  TFileCrcCache(const TFileCrcCache&) = delete;
  TFileCrcCache& operator=(const TFileCrcCache&) = delete;

  // Gives every item of `files` whose entry is trusted the CRC-32 and the
  // SHA-256 recorded for it, where it has none yet. Returns how many items
  // got a CRC-32.
  int ApplyTo(TFilesList& files) const;

  // Replaces the cache by the items of `files` that have a CRC-32 or a
  // SHA-256 and change marks and are old enough to be trusted; items of one
  // key are stored once. Writes the file only when that differs from what was loaded.
  void Store(const TFilesList& files);

  // The cache file of a program folder; empty when the folder's real path
  // cannot be found.
  static std::string CacheFileName(const std::string& rootDir);

  // Whether a file with these marks may have changed within the same
  // timestamp after a moment `recordedAt` (nanoseconds since the Unix epoch).
  static bool IsRacy(const platform::FileChangeMarks& marks, int64_t recordedAt);

  // The entries loaded at construction.
  size_t LoadedCount() const { return FEntries.size(); }

 private:
  struct Entry {
    std::string key;
    int64_t size = 0;
    platform::FileChangeMarks marks;
    uint32_t crc = 0;
    std::string sha256;
    bool operator==(const Entry&) const = default;
  };

  void Load();
  std::string Format(const std::vector<Entry>& entries) const;

  std::string FFileName;  // empty: no cache for this folder
  std::string FRealPath;
  int64_t FRecordedAt = 0;
  int64_t FLoadedAt = 0;  // the moment the loaded entries were recorded
  std::vector<Entry> FEntries;
  std::unordered_map<std::string_view, size_t> FIndex;
};
