/*
 * Finds the files of the update folder for clients, by mask or by name, and computes their
 * checksums. Inventory walks the tree one mask part per level, taking each folder's entries from
 * Listing, which reads a folder only when neither this call nor the kept listings have it. Lookups
 * by name first pass through RelativePath, which refuses names that could leave the folder;
 * ConfinedFile also checks where links lead. Names are joined with backslashes towards the client
 * and converted to native paths for the disk. Checksums are cached by path under a mutex and
 * reused while size and file marks stay the same.
 */
#include "appserver/MasterFolder.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "appserver/ErrorDocument.h"
#include "common/Crc32.h"
#include "common/tuf/MasterFiles.h"
#include "common/tuf/MetadataFetcher.h"
#include "platform/Clock.h"
#include "platform/Errors.h"
#include "platform/FilePaths.h"
#include "platform/FileQueries.h"
#include "platform/NameResolution.h"
#include "platform/Unicode.h"

namespace {

namespace fs = std::filesystem;

// The signed release's metadata and patches at the master's root: served on request, never
// files of the client.
bool IsReleaseMetadataFolder(const std::string& name) {
  // Callers apply this at the root only; a folder of the same name deeper down is treated like any
  // other.
  return platform::SameFileName(name, tuf::kMetadataFolderName) ||
         platform::SameFileName(name, tuf::kPatchFolderName);
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

[[noreturn]] void RefuseName(const std::string& name) {
  Refuse(refusal::kFileRefused,
         fmt::format("Имя файла выходит за пределы каталога обновлений: {}", name));
}

[[noreturn]] void RefuseUnreadableMaster() {
  Refuse(refusal::kFileRefused, "Каталог обновлений на сервере недоступен.");
}

// True when `real` is `realRoot` itself or lies below it (both real paths).
bool LiesUnder(const std::string& real, const std::string& realRoot) {
  if (real == realRoot) return true;
  if (realRoot == "/") return true;
  // The separator check keeps "/srv/master2" from passing as part of "/srv/master". The root "/"
  // needs its own case above because it already ends in the separator.
  return real.size() > realRoot.size() && real.starts_with(realRoot) &&
         real[realRoot.size()] == '/';
}

// The real path of an entry, or empty when it cannot be resolved (a dangling link).
std::string RealPathOf(const std::string& path) {
  std::error_code error;
  fs::path real = fs::canonical(path, error);
  return error ? std::string() : real.string();
}

bool IsLink(const std::string& path) {
  std::error_code error;
  // symlink_status looks at the link itself, so a dangling link is still recognised. On an error
  // the answer is false.
  return fs::is_symlink(fs::symlink_status(path, error));
}

}  // namespace

// An empty root stays empty and turns the keeping of listings off. FListings is initialised from
// FRoot, so FRoot has to be declared before it in the class.
MasterFolder::MasterFolder(std::string root, bool keepListings)
    : FRoot(root.empty() ? root
                         : platform::ExcludeTrailingPathDelimiter(platform::ExpandFileName(root))),
      FListings(keepListings && !FRoot.empty()) {}

// Gives one key to the spellings of a name that differ in case, in the kind of slash or in one
// leading slash: "/Bin/App.exe" and "bin\app.exe" meet in the same key.
std::string MasterFolder::FoldedKey(const std::string& name) {
  std::string key = platform::CaseFold(name);
  for (char& c : key) {
    if (c == '/') c = '\\';
  }
  if (!key.empty() && key.front() == '\\') key.erase(0, 1);
  return key;
}

std::string MasterFolder::RealRoot() const {
  std::string real = RealPathOf(FRoot);
  // Checked on each call, so a root that disappears while the server runs leads to a refusal and
  // not to an empty inventory.
  if (real.empty() || !platform::DirectoryExists(real)) RefuseUnreadableMaster();
  return real;
}

std::map<std::string, MasterFolder::Entry> MasterFolder::Inventory(
    const std::vector<std::string>& masks) const {
  if (!Configured()) {
    Refuse(refusal::kFileRefused, "На сервере не задан каталог обновлений.");
  }
  std::string realRoot = RealRoot();
  FListings.Refresh(realRoot);
  // Shared by all masks of this call: a folder that several masks reach is read once, and they all
  // see the same state of it.
  Listings listings;
  std::map<std::string, Entry> found;
  for (const std::string& mask : masks) {
    if (!mask.empty()) Walk(realRoot, "", true, 0, SplitFileMask(mask), listings, found);
  }
  return found;
}

// Looks first in this call's listings, then, if `keepable`, in those kept between calls, and reads
// the disk last. The result is stored in `listings`, so the returned reference lives as long as
// that map's entry.
const MasterFolderListing& MasterFolder::Listing(const std::string& realRoot,
                                                 const std::string& relative, bool keepable,
                                                 Listings& listings) const {
  auto known = listings.find(relative);
  if (known != listings.end()) return *known->second;
  if (keepable) {
    if (auto kept = FListings.Find(relative)) {
      return *listings.emplace(relative, std::move(kept)).first->second;
    }
  }
  std::string folder = relative.empty() ? FRoot : FRoot + "/" + platform::ToNativePath(relative);
  // The watch goes in before the reading, so that a change during it is noticed.
  std::optional<MasterListings::Ticket> ticket;
  if (keepable) ticket = FListings.Prepare(relative, folder);
  std::vector<platform::DirectoryEntry> entries;
  try {
    ++FFolderReadings;
    entries = platform::ListDirectory(folder);
  } catch (const EOSError&) {
    RefuseUnreadableMaster();
  }
  auto listed = std::make_shared<MasterFolderListing>();
  listed->reserve(entries.size());
  // The folder's watch reports changes made through its own entries only: a link's target
  // and a file's other names lie elsewhere, so a listing holding either is read every time.
  bool selfContained = true;
  for (platform::DirectoryEntry& entry : entries) {
    std::string path = folder + "/" + entry.name;
    bool link = IsLink(path);
    // Folders and files reached through a link count only when the link stays inside.
    bool outside = link && !LiesUnder(RealPathOf(path), realRoot);
    // Must come before the push below, which moves `entry` away.
    if (link || (!entry.isDirectory && entry.linkCount > 1)) selfContained = false;
    listed->push_back({std::move(entry), link, outside});
  }
  // The kept listing and this call's share one object, which must not be changed from here on.
  if (ticket && selfContained) FListings.Keep(*ticket, listed);
  return *listings.emplace(relative, std::move(listed)).first->second;
}

// Matches one part of the mask against one folder and goes down a level for each matching
// subfolder. Folders are entered only while parts remain, so the depth is bounded by the mask and
// even a link that leads back up cannot make the walk endless.
void MasterFolder::Walk(const std::string& realRoot, const std::string& relative, bool keepable,
                        size_t level, const std::vector<TFileMask>& parts, Listings& listings,
                        std::map<std::string, Entry>& found) const {
  std::string folder = relative.empty() ? FRoot : FRoot + "/" + platform::ToNativePath(relative);
  const TFileMask& part = parts[level];
  bool deeper = level + 1 < parts.size();
  for (const MasterListedEntry& listed : Listing(realRoot, relative, keepable, listings)) {
    const platform::DirectoryEntry& entry = listed.entry;
    if (listed.outside || (entry.isDirectory && !deeper) || !part.Matches(entry.name)) continue;
    if (relative.empty() && IsReleaseMetadataFolder(entry.name)) continue;
    std::string key = relative.empty() ? entry.name : relative + "\\" + entry.name;
    if (entry.isDirectory) {
      // Below a link nothing is kept either, because `keepable` stays false for the whole branch.
      Walk(realRoot, key, keepable && !listed.link, level + 1, parts, listings, found);
      continue;
    }
    // The first entry with a folded key wins, so a file matched by several masks appears once. The
    // entry itself keeps the spelling found on the disk.
    found.try_emplace(FoldedKey(key), Entry{key, folder + "/" + entry.name, entry.size,
                                            entry.lastWriteTime, entry.marks});
  }
}

// Walks the whole tree with its own stack instead of recursion and bypasses the listings. The
// final sort makes the result independent of the order in which folders are read. An EOSError from
// reading a folder reaches the caller and is not turned into a refusal.
std::vector<std::string> MasterFolder::AllFiles() const {
  std::vector<std::string> files;
  std::string realRoot = RealPathOf(FRoot);
  std::vector<std::string> folders{""};
  while (!folders.empty()) {
    std::string relative = folders.back();
    folders.pop_back();
    std::string folder = relative.empty() ? FRoot : FRoot + "/" + platform::ToNativePath(relative);
    for (const platform::DirectoryEntry& entry : platform::ListDirectory(folder)) {
      std::string path = folder + "/" + entry.name;
      if (IsLink(path) && !LiesUnder(RealPathOf(path), realRoot)) continue;
      if (relative.empty() && IsReleaseMetadataFolder(entry.name)) continue;
      std::string key = relative.empty() ? entry.name : relative + "\\" + entry.name;
      if (entry.isDirectory) {
        // A link to a folder above stays inside but would lead round in circles.
        if (!IsLink(path)) folders.push_back(key);
      } else {
        files.push_back(key);
      }
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string MasterFolder::Resolve(const std::string& name) const {
  return platform::ResolvePath(FRoot + "/" + RelativePath(name));
}

std::optional<MasterFolder::Found> MasterFolder::Find(const std::string& name) const {
  // A name spelled as on the disk, the usual case, needs no search.
  std::string path = FRoot + "/" + RelativePath(name);
  std::optional<platform::DirectoryEntry> entry = platform::FindFile(path);
  if (!entry) {
    path = platform::ResolvePath(path);
    entry = platform::FindFile(path);
  }
  if (!entry) return std::nullopt;
  return Found{std::move(path), std::move(*entry)};
}

// The check is made on the real path, after links are resolved, because a name without ".." can
// still lead outside through a link. That same real path is returned, so the caller opens the file
// that was checked and not the link.
std::string MasterFolder::ConfinedFile(const std::string& name) const {
  std::string path = Resolve(name);
  std::string realRoot = RealRoot();
  std::string real = RealPathOf(path);
  if (real.empty()) Refuse(refusal::kFileRefused, fmt::format("Файл не найден: {}", name));
  if (!LiesUnder(real, realRoot)) {
    Refuse(refusal::kFileRefused, fmt::format("Файл вне каталога обновлений: {}", name));
  }
  if (!platform::FileExists(real)) {
    Refuse(refusal::kFileRefused, fmt::format("Файл не найден: {}", name));
  }
  return real;
}

// Runs the checks for their refusals alone; the resulting path is discarded.
void MasterFolder::CheckName(const std::string& name) const { RelativePath(name); }

std::string MasterFolder::RelativePath(const std::string& name) const {
  if (!Configured()) {
    Refuse(refusal::kFileRefused, "На сервере не задан каталог обновлений.");
  }
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos) {
    RefuseName(name);
  }
  std::string relative = name;
  for (char& c : relative) {
    if (c == '/') c = '\\';
  }
  // Tested after the slashes are unified, so mixed forms such as "\/host" are caught too. A single
  // leading backslash is allowed and removed below: "\bin\a.dll" becomes "bin\a.dll".
  if (relative.starts_with("\\\\")) RefuseName(name);
  // Refuses drive names, both "C:\a" and the drive-relative "C:a".
  if (relative.size() >= 2 && IsAsciiLetter(relative[0]) && relative[1] == ':') {
    RefuseName(name);
  }
  if (relative.front() == '\\') relative.erase(0, 1);
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('\\', start);
    if (end == std::string::npos) end = relative.size();
    // Only a whole segment counts: "a\..\b" is refused, while "a..b" is an ordinary name.
    if (relative.compare(start, end - start, "..") == 0) RefuseName(name);
    start = end + 1;
  }
  // A name made of one backslash is empty by now and would otherwise mean the root itself.
  if (relative.empty()) RefuseName(name);
  return platform::ToNativePath(relative);
}

// The lock is not held while the file is read, so a large file does not hold up other threads. Two
// threads may therefore compute the same checksum at once; each then stores its own result.
uint32_t MasterFolder::Crc(const Entry& entry) {
  {
    std::lock_guard lock(FMutex);
    auto cached = FCrcCache.find(entry.nativePath);
    if (cached != FCrcCache.end() && cached->second.size == entry.size &&
        cached->second.marks == entry.marks) {
      return cached->second.crc;
    }
  }
  // Taken before the reading starts, so a write during the reading cannot pass for an old one.
  const int64_t readAt = platform::UnixNanosecondsNow();
  const uint32_t crc = FileContentCrc32(entry.nativePath, entry.size);
  // A checksum is cached only if the file's last change is older than the start of the reading by
  // more than the slack. With a slack of 3000, a change at 1000 and a reading at 5000 are far
  // enough apart, but a change at 2000 is not. After a more recent change, another write might
  // leave the same time marks and the cached value would go stale unnoticed. Files without an
  // inode number are not cached.
  const bool settled =
      entry.marks.inode != 0 &&
      std::max(entry.marks.modifyTime, entry.marks.changeTime) < readAt - kRacySlack;
  std::lock_guard lock(FMutex);
  if (settled) {
    FCrcCache[entry.nativePath] = {entry.size, entry.marks, crc};
  } else {
    // Removes a value left from an earlier state of the file.
    FCrcCache.erase(entry.nativePath);
  }
  return crc;
}
