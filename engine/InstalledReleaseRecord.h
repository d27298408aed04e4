#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/tuf/TufClient.h"

class TFilesList;

// The record of the last check that found a signed release installed in a
// program folder: the release as the metadata workflow accepted it, and the
// files of the folder that the masks select as they were when every one of
// them was found to be its target. The next check of the same folder, masks
// and release (tuf::TufClient::IsKnownRelease) whose listing has the same
// fingerprint has nothing to do, without parsing the targets or reading a
// checksum.
//
// The fingerprint covers every listed file's key, size, device, inode, and
// modification and status-change times to the nanosecond, in key order. A
// file whose content changed since keeps neither its status-change time nor,
// when replaced, its inode, so it never matches. As in the checksum cache
// (TFileCrcCache), a listing that holds a file changed within
// TFileCrcCache::kTimestampSlack of the moment it was listed is never
// recorded: such a file could change again without its times moving.
//
// Kept as "installed.json" in the folder of accepted metadata of the program
// folder (tuf::AcceptedMetadataFolder), beside the documents it names, and
// dropped with them when another root is installed. A record that is
// missing, damaged or written for another folder or other masks is none.
// A plain value; one thread at a time.
struct TInstalledReleaseRecord {
  static constexpr char kFileName[] = "installed.json";

  tuf::ReleaseIdentity release;
  std::string folder;  // the program folder's real path
  std::vector<std::string> masks;
  uint64_t targetFiles = 0;  // the targets the release lists, for the log
  std::string fingerprint;

  // The record kept in `acceptedFolder` for the program folder
  // `programFolder` and `masks`; none when there is none that fits.
  static std::optional<TInstalledReleaseRecord> Load(const std::string& acceptedFolder,
                                                     const std::string& programFolder,
                                                     const std::vector<std::string>& masks);
  // Writes it to `acceptedFolder` in one step; a failure is swallowed (the
  // record only ever saves work).
  void Store(const std::string& acceptedFolder) const;
  // Removes the record of `acceptedFolder`, if any; failures are swallowed.
  static void Forget(const std::string& acceptedFolder);

  // The fingerprint of a listing (TFilesList::BuildFileList), whatever the
  // order of its items.
  static std::string Fingerprint(const TFilesList& files);
  // The fingerprint of the files of `programFolder` that `masks` select,
  // listed now: that of their BuildFileList, without making the list. Empty
  // when the folder does not exist. Listing errors pass on as EOSError.
  static std::string ListedFingerprint(const std::string& programFolder,
                                       const std::vector<std::string>& masks);
  // Whether a listing made just after the moment `listedAt` (nanoseconds
  // since the Unix epoch) may be recorded: no file in it changed within the
  // slack before that moment or later, and every item comes from the listing.
  static bool Recordable(const TFilesList& files, int64_t listedAt);
  // The real path of a program folder as records name it; empty when it
  // cannot be found.
  static std::string FolderKey(const std::string& programFolder);
};
