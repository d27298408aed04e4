#include "appserver/MasterListings.h"

#include "platform/Errors.h"

MasterListings::MasterListings(bool keep) {
  if (!keep) return;
  try {
    FWatch = std::make_unique<platform::FolderWatch>();
  } catch (const EOSError&) {
    // No notifications for this process: every request reads the master, as it always may.
  }
}

void MasterListings::Refresh(const std::string& realRoot) {
  if (!FWatch) return;
  std::lock_guard lock(FMutex);
  const std::optional<platform::DirectoryEntry> root = platform::FindFile(realRoot);
  if (!root) {
    DropAll();
    FRealRoot.clear();
    return;
  }
  // A master folder put back under the same name is another folder: its listings start over.
  const bool sameFolder = realRoot == FRealRoot && root->marks.device == FRootMarks.device &&
                          root->marks.inode == FRootMarks.inode;
  if (!sameFolder) {
    DropAll();
    FRealRoot = realRoot;
    FRootMarks = root->marks;
  }
  TakeChanges();
}

std::shared_ptr<const MasterFolderListing> MasterListings::Find(const std::string& relative) {
  if (!FWatch) return nullptr;
  std::lock_guard lock(FMutex);
  auto kept = FKept.find(relative);
  return kept == FKept.end() ? nullptr : kept->second;
}

std::optional<MasterListings::Ticket> MasterListings::Prepare(const std::string& relative,
                                                              const std::string& folder) {
  if (!FWatch || !platform::ChangesAreNotified(folder)) return std::nullopt;
  std::lock_guard lock(FMutex);
  int watch = -1;
  try {
    watch = FWatch->Watch(folder);
  } catch (const EOSError&) {
    return std::nullopt;  // the watch limit, or a folder that went away: read every time
  }
  auto known = FFolderWatch.find(relative);
  if (known != FFolderWatch.end() && known->second != watch) {
    FWatchFolders[known->second].erase(relative);
  }
  FFolderWatch[relative] = watch;
  FWatchFolders[watch].insert(relative);
  return Ticket{relative, watch, FChangesSeen};
}

void MasterListings::Keep(const Ticket& ticket,
                          std::shared_ptr<const MasterFolderListing> listing) {
  std::lock_guard lock(FMutex);
  TakeChanges();
  // Any change since the watch was placed may have hit the reading, or a folder above it
  // whose drop the reading would outlive.
  if (FChangesSeen != ticket.changesSeen) return;
  auto watched = FFolderWatch.find(ticket.relative);
  if (watched == FFolderWatch.end() || watched->second != ticket.watch) return;
  FKept[ticket.relative] = std::move(listing);
}

void MasterListings::TakeChanges() {
  platform::FolderWatch::Changes changes;
  try {
    changes = FWatch->Drain();
  } catch (const EOSError&) {
    changes.overflow = true;
  }
  if (changes.overflow) {
    ++FChangesSeen;
    DropAll();
  }
  // A changed entry makes its folder's listing stale; a changed sub-folder, or a folder that
  // moved itself, everything below it as well.
  auto foldersOf = [&](int watch) -> const std::set<std::string>& {
    static const std::set<std::string> none;
    auto folders = FWatchFolders.find(watch);
    return folders == FWatchFolders.end() ? none : folders->second;
  };
  for (int watch : changes.folders) {
    ++FChangesSeen;
    for (const std::string& relative : foldersOf(watch)) FKept.erase(relative);
  }
  for (const auto& [watch, name] : changes.subfolders) {
    for (const std::string& relative : foldersOf(watch)) {
      DropTree(relative.empty() ? name : relative + "\\" + name);
    }
  }
  for (int watch : changes.moved) {
    ++FChangesSeen;
    for (const std::string& relative : foldersOf(watch)) DropTree(relative);
  }
  for (int watch : changes.ended) {
    auto folders = FWatchFolders.find(watch);
    if (folders == FWatchFolders.end()) continue;
    for (const std::string& relative : folders->second) {
      auto known = FFolderWatch.find(relative);
      if (known != FFolderWatch.end() && known->second == watch) FFolderWatch.erase(known);
    }
    FWatchFolders.erase(folders);
  }
}

void MasterListings::DropTree(const std::string& relative) {
  if (relative.empty()) {
    FKept.clear();
    return;
  }
  FKept.erase(relative);
  const std::string below = relative + "\\";
  auto at = FKept.lower_bound(below);
  while (at != FKept.end() && at->first.starts_with(below)) at = FKept.erase(at);
}

void MasterListings::DropAll() { FKept.clear(); }
