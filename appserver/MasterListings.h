#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/FileQueries.h"
#include "platform/FolderWatch.h"

// One entry of a master folder as a walk sees it: followed through a link, whether it is a
// link, and whether the link leaves the master.
struct MasterListedEntry {
  platform::DirectoryEntry entry;
  bool link = false;
  bool outside = false;
};
using MasterFolderListing = std::vector<MasterListedEntry>;

// The listings of the master's folders, kept between requests for as long as the kernel's
// change notifications vouch for them, so that a request whose folders did not change reads
// no folder at all.
//
// A folder's listing is kept only when it was read after a watch on the folder was in place
// and no change of any watched folder came in while it was read, so a change made during the
// reading is never lost. Every request first takes the changes queued by then (Refresh): a
// change in a folder drops its listing and those of every folder below it, and changes that
// were lost (the kernel's queue overflowed) drop everything. A folder that cannot be
// watched (the user's watch limit, a file system whose changes the kernel does not see for
// certain: network, cluster, FUSE) is never kept, and is read by every request as before;
// so is the whole master when the system gives no notifications. The master folder itself
// is checked by its real path and its identity at each Refresh: a master replaced by
// another folder (a link turned to a new version, a folder renamed over it) drops
// everything.
//
// Owned by MasterFolder; shared by its request threads; all members are thread-safe.
// Listings handed out stay valid for as long as their holder keeps them.
class MasterListings {
 public:
  // `keep` false: nothing is ever kept (Prepare answers nothing).
  explicit MasterListings(bool keep);

  // Whether listings can be kept at all (the system gave notifications).
  bool Keeps() const { return FWatch != nullptr; }

  // The start of a request on the master whose real path is `realRoot`: takes the changes
  // queued by now and drops what they make stale. Afterwards Find returns listings no older
  // than this call.
  void Refresh(const std::string& realRoot);

  // The kept listing of a folder (relative name with backslashes, "" for the master
  // itself), or null when it must be read.
  std::shared_ptr<const MasterFolderListing> Find(const std::string& relative);

  // What Keep needs to know of a reading in progress.
  struct Ticket {
    std::string relative;
    int watch = -1;
    uint64_t changesSeen = 0;
  };

  // Before reading the folder `relative` (native path `folder`): watches it. Nothing when
  // listings are not kept, the folder cannot be watched or its changes are not notified
  // for certain; then the listing must not be kept.
  std::optional<Ticket> Prepare(const std::string& relative, const std::string& folder);

  // After the reading Prepare announced: keeps the listing, unless a change came in since
  // Prepare (then the next request reads the folder again).
  void Keep(const Ticket& ticket, std::shared_ptr<const MasterFolderListing> listing);

 private:
  // REQUIRES: FMutex held.
  void TakeChanges();
  void DropTree(const std::string& relative);
  void DropAll();

  std::unique_ptr<platform::FolderWatch> FWatch;
  std::mutex FMutex;
  std::map<std::string, std::shared_ptr<const MasterFolderListing>> FKept;
  std::map<std::string, int> FFolderWatch;                       // folder -> watch number
  std::unordered_map<int, std::set<std::string>> FWatchFolders;  // watch number -> folders
  uint64_t FChangesSeen = 0;  // changes taken so far, lost ones counted as one
  std::string FRealRoot;
  platform::FileChangeMarks FRootMarks;  // of FRealRoot; its device and inode tell the folder
};
