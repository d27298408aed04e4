#pragma once

#include <string>
#include <unordered_set>

#include "platform/Errors.h"

// Refusing symbolic links that others may have planted in a folder. Failures throw EOSError
// with the OS's text and the path involved.
namespace platform {

// Link safety for a folder whose content others may have planted links in. Throws EOSError
// naming `path` when `path` does not lie beneath `folder` (EXDEV), or when it or any folder
// between `folder` and it is a symbolic link (ELOOP, see IsLinkError). `folder` itself may be
// reached through links. Resolved with openat2 (RESOLVE_BENEATH, no links) where the kernel
// has it, else one component at a time without following links. Missing entries are fine:
// nothing beneath them can be a link.
void RequireNoLinkBeneath(const std::string& folder, const std::string& path);
// True when the path's last component is a symbolic link (whatever it points to, if anything).
bool IsSymbolicLink(const std::string& path);

// RequireNoLinkBeneath for the folders of many paths beneath one folder during one pass over
// it, looking at each folder once. Meant, like PathResolver, for a tree whose entries only
// its user changes meanwhile: a folder found to exist with no link on the way to it stays so.
// The last component of each path is not looked at; the caller checks it, or refuses a link
// there by the operation itself (lstat, O_NOFOLLOW, exclusive creation). Owned by that user;
// one thread at a time.
class LinkFreeFolders {
 public:
  explicit LinkFreeFolders(std::string folder);
  // Throws as RequireNoLinkBeneath(folder, ExtractFileDir(path)) would, naming `path`, unless
  // that folder is `folder` itself or was found free of links before. A folder that does not
  // exist (yet) is fine and is looked at again next time.
  void RequireNoLinkAbove(const std::string& path);

 private:
  std::string FFolder;                    // expanded, no trailing separator
  std::unordered_set<std::string> FFree;  // folders as given (ExtractFileDir of a path)
};

// Whether an error of RequireNoLinkBeneath (or of an operation that refuses links) means a
// symbolic link stood in the way.
bool IsLinkError(const EOSError& error);

}  // namespace platform
