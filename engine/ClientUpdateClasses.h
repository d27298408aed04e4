#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/FileMask.h"
#include "engine/KsGenerics.h"
#include "platform/Clock.h"
#include "platform/FileQueries.h"

// File inventories of the update engines: the record of one file, the
// inventory of a folder selected by file masks, the equality rule of two files,
// the CRC-32 of a file and the path normalisation used throughout the engine.
//
// Paths given to these routines may be native or use backslashes; every file
// access resolves them (platform::ResolvePath), so a name matches an existing
// entry of any letter case.

// Whether file equality also compares CRC-32 values. Process-wide, false at
// start; only TFileInfo::CompareFilesEquals sets it, and the value stays.
// Main thread only.
extern bool UseCRC;

// One file: folder, name, local last-write time, CRC-32 and size. A plain
// value owned by the list (or routine) that holds it; one thread at a time.
class TFileInfo {
 public:
  // Fills the fields as given.
  TFileInfo(std::string fileName, std::string filePath, int64_t size, TDateTime fileTime);
  // From an entry listed in folder `path`.
  TFileInfo(std::string path, const platform::DirectoryEntry& entry);
  // Looks the file up; when it exists and is not empty the fields come from
  // its entry, otherwise every field stays empty or zero.
  explicit TFileInfo(const std::string& fullFileName);

  const std::string& FileName() const { return FFileName; }
  const std::string& Path() const { return FPath; }
  int64_t Size() const { return FSize; }
  TDateTime FileTime() const { return FDT; }
  // The folder joined with the file name; a rooted file name stands alone.
  std::string FullPath() const;
  // The CRC-32 of the content, computed on the first read and kept. A file
  // whose CRC-32 is 0 (an empty one, say) is read again at every call; a file
  // that does not exist gives 0.
  uint32_t CRC32() const;
  // The CRC-32 computed or given so far, without reading; 0 when none.
  uint32_t KnownCRC32() const { return FCRC32; }
  // Takes `crc` as the CRC-32 of the content, known without reading it.
  void SetCRC32(uint32_t crc) { FCRC32 = crc; }
  // The SHA-256 of the content (hex) when it is known without reading (from
  // the checksum cache, or computed earlier); empty otherwise.
  const std::string& KnownSha256() const { return FSha256; }
  void SetSha256(std::string sha256) { FSha256 = std::move(sha256); }
  // The identity and change times of the file when it was listed; zero
  // when the item was not made from a listing.
  const platform::FileChangeMarks& Marks() const { return FMarks; }

  // Same object: true; no object: false; otherwise equal sizes and exactly
  // equal last-write times, and, while UseCRC is set, equal CRC-32 values.
  bool Equals(const TFileInfo* other) const;

  // Whether two existing files are equal by Equals, with UseCRC set to
  // `useCRC` first (it keeps that value). False when a name is empty or a file
  // does not exist. Two empty files are equal whatever their times.
  static bool CompareFilesEquals(const std::string& fileName1, const std::string& fileName2,
                                 bool useCRC);

 private:
  std::string FPath;
  std::string FFileName;
  TDateTime FDT = 0;
  // A cache filled by CRC32(); 0 means "not computed".
  mutable uint32_t FCRC32 = 0;
  std::string FSha256;
  int64_t FSize = 0;
  platform::FileChangeMarks FMarks;
};

// The inventory of a folder: one item per file found, keyed by its path
// relative to the root ("Name.dll" at the top, "Sub\Name.dll" below), keys
// compared case-insensitively in the user's locale. After a successful build
// the list is sorted by key, duplicates kept (a file matched by two masks is
// listed twice), and lookups by key are binary searches.
// Owned by its creator; one thread at a time.
class TFilesList : public TStringList<TFileInfo> {
 public:
  TFilesList() = default;

  // Fills the list with the files of `rootDir` that the masks select (see
  // Build). Empty masks are skipped. Returns whether any file was found;
  // false also when `rootDir` is not an existing folder. Listing errors of
  // the file system pass on as EOSError.
  bool BuildFileList(const std::vector<std::string>& masks, const std::string& rootDir);

  // Creates a list and fills it. When nothing was found `list` is reset and
  // false returned.
  static bool BuildFileList(const std::vector<std::string>& masks, const std::string& rootDir,
                            std::unique_ptr<TFilesList>& list);

  // One file a walk selects: its key (as the list keys it), the folder it was
  // listed in (as items name it) and its entry.
  using FileVisitor = std::function<void(std::string key, const std::string& folder,
                                         const platform::DirectoryEntry& entry)>;
  // Calls `visit` for every file that BuildFileList would list, in the order
  // it would add them (before sorting), without making the list. Returns
  // false when `rootDir` is not an existing folder. Listing errors of the
  // file system pass on as EOSError.
  static bool VisitFiles(const std::vector<std::string>& masks, const std::string& rootDir,
                         const FileVisitor& visit);

  // Computes the CRC-32 of every item that has none yet (TFileInfo::CRC32),
  // several files at a time. An error of an item is raised once all ended;
  // the first in item order wins.
  void ComputeCRCs();

  // Whether a name at the top of a program folder belongs to the journal of
  // the update transaction (which no inventory lists).
  static bool IsJournalName(const std::string& name);

  // The journal names at the top of the folder that a mask selected and the
  // last BuildFileList left out: a master that has one names an entry of the
  // updater's own.
  const std::vector<std::string>& JournalNamesLeftOut() const { return FJournalNamesLeftOut; }

 private:
  // What one BuildFileList has read so far: every mask starts at the root,
  // which is read once for all of them.
  struct FolderListings;

  // Every mask's walk; the journal names at the top that a mask selected go to
  // `journalNamesLeftOut` when given.
  static bool Walk(const std::vector<std::string>& masks, const std::string& rootDir,
                   const FileVisitor& visit, std::vector<std::string>* journalNamesLeftOut);
  // The walk for one mask split at its backslashes: in folder `root`\`dir`,
  // files matching the part at `offset` are visited; when further parts
  // follow, sub-folders matching that part are descended with the next part.
  static void Build(const std::string& root, const std::string& dir, size_t offset,
                    const std::vector<TFileMask>& maskParts, FolderListings& listings,
                    const FileVisitor& visit, std::vector<std::string>* journalNamesLeftOut);

  std::vector<std::string> FJournalNamesLeftOut;
};

// The CRC-32 (zlib's crc32, CRC-32/ISO-HDLC) of a file's whole content; 0 for
// an empty file. Throws EOSError when the file cannot be read.
uint32_t FileCRC32(const std::string& fileName);

// The engine's normal form of a path: "/" becomes "\", doubled backslashes
// after the first character collapse (one left-to-right pass, so the leading
// pair of a network path survives), and trailing backslashes are dropped while
// two or more characters remain.
std::string NormalizePath(const std::string& path);
