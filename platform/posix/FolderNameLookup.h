#pragma once

#include <optional>
#include <string>

// The look-up ResolvePath makes in the installed FolderNameCache.
namespace platform {

// The entry of `folder` (a path ending in a separator, or empty for the current folder)
// whose name folds (CaseFold) to `folded`, the first in byte order when several do, as the
// installed FolderNameCache knows it: sets `found` and returns true. Returns false, leaving
// `found` alone, when no cache is installed or it keeps no listing of that folder; the
// caller then reads the folder itself.
bool LookUpCachedName(const std::string& folder, const std::string& folded,
                      std::optional<std::string>& found);
// LookUpCachedName for `name` as spelled: `found` is `name` itself when an entry of that
// spelling is in the listing, else as LookUpCachedName sets it for the name folded.
bool LookUpCachedEntry(const std::string& folder, const std::string& name,
                       std::optional<std::string>& found);

}  // namespace platform
