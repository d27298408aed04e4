#include "platform/NameResolution.h"

#include <dirent.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "platform/FilePaths.h"
#include "platform/Unicode.h"
#include "platform/posix/FileDescriptors.h"
#include "platform/posix/FolderNameLookup.h"

namespace platform {

using namespace fileio;

namespace {

// Calls `visit` with the name of every entry of `folder` but "." and "..";
// nothing when the folder cannot be read.
template <typename Visit>
void VisitNames(const std::string& folder, Visit visit) {
  ScopedDir dir(opendir(folder.empty() ? "." : folder.c_str()));
  if (!dir) return;
  while (struct dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") visit(name);
  }
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The entry of `folder` whose name folds to `folded`, the first in byte order
// when several do; nullopt when there is none or the folder cannot be read.
std::optional<std::string> FindFoldedName(const std::string& folder, const std::string& folded) {
  std::optional<std::string> found;
  VisitNames(folder, [&](std::string_view name) {
    // Folding keeps the length of ASCII names, so most entries are ruled out
    // by their length alone (a non-ASCII name may fold to another length).
    if (IsAscii(name) && name.size() != folded.size()) return;
    if (CaseFold(name) == folded && (!found || name < *found)) found = std::string(name);
  });
  return found;
}

// ResolvePath's walk. `lookup(folder, part)` searches a folder for the entry
// a component without an entry of its own spelling stands for, and returns
// its spelling, if any; `knownFolder(path)` may vouch for a folder's
// existence without a look-up. Sets `exists` to whether the last component
// names an entry.
template <typename Lookup, typename KnownFolder>
std::string ResolveComponents(const std::string& path, Lookup lookup, KnownFolder knownFolder,
                              bool& exists) {
  std::string native = ToNativePath(path);
  // Doubled separators collapse.
  native.erase(std::unique(native.begin(), native.end(),
                           [](char a, char b) { return a == '/' && b == '/'; }),
               native.end());
  exists = true;
  // The longest leading part that exists as spelled needs no search: every
  // component in it names its own entry. For the usual cases (the whole path,
  // or a new file in an existing folder) one or two look-ups settle that.
  size_t searchFrom = 0;
  std::string resolved = !native.empty() && native.front() == '/' ? "/" : "";
  if (!native.empty()) {
    if (EntryExists(native)) return native;
    for (size_t end = native.size(); end > 1;) {
      size_t slash = native.rfind('/', end - 1);
      if (slash == std::string::npos || slash == 0) break;
      if (knownFolder(native.substr(0, slash + 1)) || EntryExists(native.substr(0, slash))) {
        resolved = native.substr(0, slash + 1);
        searchFrom = slash + 1;
        break;
      }
      end = slash;
    }
  }
  bool searching = true;  // false once a component has no existing entry
  // The component after the existing part was just found missing as spelled
  // (the whole path or a longer part was looked up above).
  bool knownMissing = !native.empty();
  size_t start = searchFrom;
  while (start < native.size()) {
    size_t slash = native.find('/', start);
    if (slash == std::string::npos) slash = native.size();
    std::string part = native.substr(start, slash - start);
    start = slash + 1;
    if (part.empty()) continue;
    std::string chosen = part;
    const bool missing = knownMissing || !EntryExists(resolved + part);
    knownMissing = false;
    if (searching && part != "." && part != ".." && missing) {
      std::optional<std::string> found = lookup(resolved, part);
      searching = found.has_value();
      if (found) chosen = std::move(*found);
    }
    resolved += chosen;
    if (slash < native.size()) resolved += '/';
  }
  exists = searching;
  return resolved;
}

}  // namespace

std::string ResolvePath(const std::string& path) {
  bool exists = false;
  return ResolvePath(path, exists);
}

std::string ResolvePath(const std::string& path, bool& exists) {
  // A name in a folder the installed cache keeps is answered from its listing alone, which
  // is as current as a look of its own: the folder needs no search, and the name none
  // either. Anything else takes the walk.
  const std::string native = ToNativePath(path);
  const size_t slash = native.rfind('/');
  if (slash != std::string::npos && slash > 0 && native.find("//") == std::string::npos) {
    const std::string name = native.substr(slash + 1);
    std::optional<std::string> found;
    if (!name.empty() && name != "." && name != ".." &&
        LookUpCachedEntry(native.substr(0, slash + 1), name, found)) {
      exists = found.has_value();
      return found ? native.substr(0, slash + 1) + *found : native;
    }
  }
  return ResolveComponents(
      path,
      [](const std::string& folder, const std::string& part) {
        const std::string folded = CaseFold(part);
        std::optional<std::string> found;
        if (LookUpCachedName(folder, folded, found)) return found;
        return FindFoldedName(folder, folded);
      },
      [](const std::string&) { return false; }, exists);
}

std::string PathResolver::Resolve(const std::string& path) {
  bool exists = false;
  return Resolve(path, exists);
}

std::string PathResolver::ResolveUnchanged(const std::string& path, bool& exists) {
  std::string native = ToNativePath(path);
  const size_t slash = native.rfind('/');
  if (slash != std::string::npos && native.find("//") == std::string::npos) {
    auto listing = FListings.find(native.substr(0, slash + 1));
    const std::string_view name = std::string_view(native).substr(slash + 1);
    if (listing != FListings.end() && !name.empty() && name != "." && name != "..") {
      auto found = listing->second.find(CaseFold(name));
      exists = found != listing->second.end();
      if (!exists) return native;
      return native.substr(0, slash + 1) + found->second;
    }
  }
  return Resolve(path, exists);
}

std::string PathResolver::Resolve(const std::string& path, bool& exists) {
  return ResolveComponents(
      path,
      [this](const std::string& folder, const std::string& part) -> std::optional<std::string> {
        auto [listing, added] = FListings.try_emplace(folder);
        if (added) {
          VisitNames(folder, [&names = listing->second](std::string_view name) {
            auto [entry, inserted] = names.try_emplace(CaseFold(name), name);
            if (!inserted && name < entry->second) entry->second = std::string(name);
          });
        }
        auto found = listing->second.find(CaseFold(part));
        if (found == listing->second.end()) return std::nullopt;
        return found->second;
      },
      [this](const std::string& folder) { return FListings.contains(folder); }, exists);
}

}  // namespace platform
