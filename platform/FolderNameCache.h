#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

// The names of folders that one run resolves many names in, kept between look-ups.
namespace platform {

// While an object of this class lives, ResolvePath (NameResolution.h) looks a name that has no
// entry of its own spelling up in listings it keeps instead of reading the folder each time: each
// folder is read once, at its first such look-up, and kept current from then on by the
// kernel's notifications of entries created, removed and renamed in it (FolderWatch), so an
// update that creates many files in one folder costs time in proportion to its files, not
// to their square.
//
// The answers are those ResolvePath gives without it, whoever changes the folder: a change
// is applied before the next look-up, the folder a path names is checked by its identity at
// every look-up (a folder renamed away, or another put in its place, is read afresh), and
// a lost notification drops every listing. A folder is kept only where the kernel sees all
// its changes (ChangesAreNotified): on a network or user-space file system, and when the
// system refuses a notification (a limit of the user), every look-up reads the folder as
// without the cache. Nothing is kept beyond the object's life.
//
// Installing: the object installs itself when made and removes itself when it ends; the
// previously installed one (if any) comes back then, so they nest like scoped objects. Make
// and end it only while no other thread resolves names; in between, ResolvePath may be
// called from any thread (look-ups of the cache are serialised).
class FolderNameCache {
 public:
  FolderNameCache();
  ~FolderNameCache();
  FolderNameCache(const FolderNameCache&) = delete;
  FolderNameCache& operator=(const FolderNameCache&) = delete;

  // How many times a folder has been read so far, by this cache or, for a folder it keeps
  // no listing of, for it.
  size_t FolderReads() const;

  class Listings;  // the state, in the platform's own source

 private:
  std::unique_ptr<Listings> FListings;
  FolderNameCache* FPrevious;

  friend bool LookUpCachedName(const std::string&, const std::string&, std::optional<std::string>&);
  friend bool LookUpCachedEntry(const std::string&, const std::string&,
                                std::optional<std::string>&);
};

}  // namespace platform
