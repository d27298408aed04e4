#include "platform/FolderNameCache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/Errors.h"
#include "platform/FolderWatch.h"
#include "platform/Unicode.h"
#include "platform/posix/FolderNameLookup.h"

namespace platform {
namespace {

std::atomic<FolderNameCache*> gInstalledCache{nullptr};

// A folder as the file system knows it, whatever path leads to it.
struct FolderId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FolderId&) const = default;
};

struct FolderIdHash {
  size_t operator()(const FolderId& id) const {
    return std::hash<uint64_t>()(id.inode) ^ (std::hash<uint64_t>()(id.device) << 1);
  }
};

FolderId IdOf(const struct stat& info) {
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

class FolderNameCache::Listings {
 public:
  // See LookUpCachedName.
  // `exact`, when given, is the name as spelled, which wins over the first spelling.
  bool Find(const std::string& folder, const std::string& folded, std::optional<std::string>& found,
            const std::string* exact = nullptr) {
    std::lock_guard<std::mutex> lock(FLock);
    if (!FWatchTried) {
      FWatchTried = true;
      try {
        FWatch.emplace(FolderWatch::Reported::Names);
      } catch (const EOSError&) {
        // No notifications for this process: every look-up reads its folder.
      }
    }
    if (!FWatch) return false;
    try {
      Apply(FWatch->Drain());
    } catch (const EOSError&) {
      // What changed cannot be told: nothing kept so far is trusted.
      Forget();
      return false;
    }
    const char* path = folder.empty() ? "." : folder.c_str();
    struct stat info {};
    if (stat(path, &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    const FolderId id = IdOf(info);
    auto known = FWatchOf.find(id);
    if (known == FWatchOf.end()) {
      if (FUnkept.contains(id) || !Read(path, id)) return false;
      known = FWatchOf.find(id);
    }
    const Listing& listing = FByWatch.at(known->second);
    auto entry = listing.spellings.find(folded);
    if (entry == listing.spellings.end()) {
      found = std::nullopt;
    } else if (exact && std::binary_search(entry->second.begin(), entry->second.end(), *exact)) {
      found = *exact;
    } else {
      found = entry->second.front();
    }
    return true;
  }

  size_t Reads() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FReads;
  }

 private:
  struct Listing {
    FolderId id;
    // Folded name -> every spelling that folds to it, in byte order.
    std::unordered_map<std::string, std::vector<std::string>> spellings;
  };

  static void Add(Listing& listing, std::string_view name) {
    std::vector<std::string>& names = listing.spellings[CaseFold(name)];
    auto at = std::lower_bound(names.begin(), names.end(), name);
    if (at == names.end() || *at != name) names.insert(at, std::string(name));
  }

  static void Remove(Listing& listing, std::string_view name) {
    auto entry = listing.spellings.find(CaseFold(name));
    if (entry == listing.spellings.end()) return;
    std::vector<std::string>& names = entry->second;
    auto at = std::lower_bound(names.begin(), names.end(), name);
    if (at != names.end() && *at == name) names.erase(at);
    if (names.empty()) listing.spellings.erase(entry);
  }

  // Brings the listings up to the changes reported since the last call.
  void Apply(const FolderWatch::Changes& changes) {
    if (changes.overflow) {
      Forget();
      return;
    }
    for (const FolderWatch::NameChange& change : changes.names) {
      auto listing = FByWatch.find(change.folder);
      if (listing == FByWatch.end()) continue;
      if (change.present) {
        Add(listing->second, change.name);
      } else {
        Remove(listing->second, change.name);
      }
    }
    // A folder removed, or no longer watched: its number may come to mean another one. One
    // that was renamed keeps its entries, but is read again all the same.
    for (int watch : changes.moved) Drop(watch);
  }

  void Drop(int watch) {
    auto listing = FByWatch.find(watch);
    if (listing == FByWatch.end()) return;
    FWatchOf.erase(listing->second.id);
    FByWatch.erase(listing);
  }

  void Forget() {
    FByWatch.clear();
    FWatchOf.clear();
  }

  // Lists the folder `path` that `id` names and keeps the listing, watched from before the
  // first entry is read, so that a change made meanwhile is applied later. False when it
  // cannot be kept (the caller reads the folder itself).
  bool Read(const char* path, const FolderId& id) {
    if (!ChangesAreNotified(path)) {
      FUnkept.insert(id);
      return false;
    }
    const int handle = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) return false;
    std::unique_ptr<DIR, DirCloser> dir(fdopendir(handle));
    if (!dir) {
      close(handle);
      return false;
    }
    // The watch and the listing are of the folder opened, whatever the path names by now.
    struct stat opened {};
    if (fstat(handle, &opened) != 0 || IdOf(opened) != id) return false;
    int watch = 0;
    try {
      watch = FWatch->Watch("/proc/self/fd/" + std::to_string(handle));
    } catch (const EOSError&) {
      // A limit of watches, or no /proc: this folder is read at each look-up.
      FUnkept.insert(id);
      return false;
    }
    Listing listing{id, {}};
    while (struct dirent* entry = readdir(dir.get())) {
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") Add(listing, name);
    }
    ++FReads;
    FWatchOf[id] = watch;
    FByWatch[watch] = std::move(listing);
    return true;
  }

  mutable std::mutex FLock;
  bool FWatchTried = false;
  std::optional<FolderWatch> FWatch;
  std::unordered_map<int, Listing> FByWatch;                 // by watch number
  std::unordered_map<FolderId, int, FolderIdHash> FWatchOf;  // the kept folders
  std::unordered_set<FolderId, FolderIdHash> FUnkept;        // read at every look-up
  size_t FReads = 0;
};

FolderNameCache::FolderNameCache()
    : FListings(std::make_unique<Listings>()),
      FPrevious(gInstalledCache.load(std::memory_order_acquire)) {
  gInstalledCache.store(this, std::memory_order_release);
}

FolderNameCache::~FolderNameCache() { gInstalledCache.store(FPrevious, std::memory_order_release); }

size_t FolderNameCache::FolderReads() const { return FListings->Reads(); }

bool LookUpCachedName(const std::string& folder, const std::string& folded,
                      std::optional<std::string>& found) {
  FolderNameCache* cache = gInstalledCache.load(std::memory_order_acquire);
  return cache && cache->FListings->Find(folder, folded, found);
}

bool LookUpCachedEntry(const std::string& folder, const std::string& name,
                       std::optional<std::string>& found) {
  FolderNameCache* cache = gInstalledCache.load(std::memory_order_acquire);
  return cache && cache->FListings->Find(folder, CaseFold(name), found, &name);
}

}  // namespace platform
