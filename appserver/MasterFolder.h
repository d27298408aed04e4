#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "appserver/MasterListings.h"
#include "common/FileMask.h"
#include "platform/Clock.h"
#include "platform/FileQueries.h"

// The master copy on disk that the update service compares clients with and sends files
// from. Names inside the protocol are relative, use backslashes and ignore letter case;
// this class turns them into native paths inside the master folder and refuses every name
// that would leave it, by its spelling ("..", a drive, a rooted name) and by where it
// really lies: an entry reached through a symbolic link counts only when the link's target
// lies under the master's real path. It keeps the CRC-32 of files it has read, keyed by
// path, size and last-write time, so unchanged files are read once, and the listings of
// the master's folders for as long as the kernel's change notifications vouch for them
// (MasterListings), so that a request on an unchanged master reads no folder.
//
// Owned by the update service; shared by every request thread; all members are
// thread-safe.
class MasterFolder {
 public:
  // One master file found by a mask walk.
  struct Entry {
    std::string key;         // relative name with backslashes, spelled as on disk
    std::string nativePath;  // full native path
    int64_t size = 0;
    TDateTime lastWriteTime = 0;
    platform::FileChangeMarks marks;  // identity and change times when listed
  };

  // `root` empty: there is no master folder, and every operation refuses. `keepListings`
  // false reads every folder a walk enters on every Inventory. The release metadata folder
  // ".tuf" and its patch folder ".delta" at the root are no part of Inventory or AllFiles.
  explicit MasterFolder(std::string root, bool keepListings = true);

  bool Configured() const { return !FRoot.empty(); }
  const std::string& Root() const { return FRoot; }

  // The files of the master folder that the masks select, walking as the client's file
  // inventory does (a mask's parts name folders level by level; files matching a part are
  // taken at that level). Keyed by the case-folded relative name, so a file that two masks
  // select appears once; entries whose real path leaves the master are left out. Throws
  // ETaskRefused when no master folder is configured, and when the master folder or a
  // folder the walk enters cannot be read (a folder that vanished is not taken as empty,
  // which would make clients delete their files). Every change to the master completed
  // before the call is seen, whether or not the listings are kept.
  std::map<std::string, Entry> Inventory(const std::vector<std::string>& masks) const;

  // How many folders the Inventory calls so far have read from disk.
  uint64_t FolderReadings() const { return FFolderReadings.load(); }

  // Whether listings are kept between Inventory calls (notifications are available).
  bool KeepsListings() const { return FListings.Keeps(); }

  // Every file under the master folder (through links that stay inside it), as relative
  // names with backslashes, in byte order. Throws EOSError when a folder cannot be read.
  std::vector<std::string> AllFiles() const;

  // The native path inside the master folder that a protocol name means, matched without
  // regard to letter case (the file need not exist). A single leading backslash is
  // allowed. Throws ETaskRefused (kFileRefused) for an empty name, "..", a drive prefix,
  // a leading pair of backslashes, a leading "/" or a NUL character.
  std::string Resolve(const std::string& name) const;

  // The entry a protocol name means, as Resolve finds it, with what its look-up saw (links
  // followed); nothing when there is none. Throws as Resolve does.
  struct Found {
    std::string path;
    platform::DirectoryEntry entry;
  };
  std::optional<Found> Find(const std::string& name) const;

  // The real path (links resolved) of the existing master file a protocol name means.
  // Throws ETaskRefused (kFileRefused): as Resolve; "Файл не найден: NAME" when there is
  // no such file; "Файл вне каталога обновлений: NAME" when its real path does not lie
  // under the master's real path.
  std::string ConfinedFile(const std::string& name) const;

  // Refuses, as Resolve does, every name that would leave the master folder, without
  // looking at the disk.
  void CheckName(const std::string& name) const;

  // The CRC-32 (zlib crc32) of a master file's content; 0 for an empty file. A value read
  // before is used while the file keeps its size, identity and change times to the
  // nanosecond (a file put in place under the old name, size and time is read again); a file
  // changed less than kRacySlack before it was read is read again every time, since a later
  // write within the same timestamp would not show.
  uint32_t Crc(const Entry& entry);
  static constexpr int64_t kRacySlack = 2'000'000'000;

  // The case-folded form of a protocol name, for comparing names.
  static std::string FoldedKey(const std::string& name);

 private:
  // The protocol name as a relative native path, once CheckName has passed it.
  std::string RelativePath(const std::string& name) const;

  // The master's real path; throws ETaskRefused when the master cannot be reached.
  std::string RealRoot() const;

  // The folders one Inventory call has seen, by relative name: every mask walks the same
  // listings.
  using Listings = std::map<std::string, std::shared_ptr<const MasterFolderListing>>;
  // The listing of a folder: kept, or read now. `keepable`: no link on the way from the
  // master to the folder, so its watch sees every change of what the listing describes.
  const MasterFolderListing& Listing(const std::string& realRoot, const std::string& relative,
                                     bool keepable, Listings& listings) const;

  void Walk(const std::string& realRoot, const std::string& relative, bool keepable, size_t level,
            const std::vector<TFileMask>& parts, Listings& listings,
            std::map<std::string, Entry>& found) const;

  // The CRC-32 of a file as it was when it was read; one record per path.
  struct CrcRecord {
    int64_t size = 0;
    platform::FileChangeMarks marks;
    uint32_t crc = 0;
  };

  std::string FRoot;
  std::mutex FMutex;
  std::map<std::string, CrcRecord> FCrcCache;
  mutable MasterListings FListings;
  mutable std::atomic<uint64_t> FFolderReadings{0};
};
