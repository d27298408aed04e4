#pragma once

#include <string>
#include <unordered_map>

// The boundary between the system's names and native paths. Names inside the system are
// Windows-style: relative names use backslashes ("Sub\\File.DLL") and compare without regard
// to letter case; the file operations take native paths ('/'-separated, case-sensitive).
// ResolvePath turns a system name into the native path of the entry it means. Never throws.
// May be called from any thread; relative paths depend on the process-wide current folder.
namespace platform {

// The native path of the entry a system name means: separators as ToNativePath,
// then every component matched against the existing entries of its folder
// without regard to letter case. An entry spelled exactly as given wins; among
// several entries that differ from the given name only in case, the first in
// byte order wins. Components with no existing entry (and everything below
// them) keep the spelling given, so new files are created as named. "." and
// ".." stay as they are; doubled separators collapse. Never throws: a folder
// that cannot be read counts as having no match. While a FolderNameCache
// (FolderNameCache.h) lives, a folder is searched in the listing it keeps, with
// the same answers.
std::string ResolvePath(const std::string& path);
// Also tells whether the path resolved names an entry (of any kind, a link
// not followed), as found on the way.
std::string ResolvePath(const std::string& path, bool& exists);

// ResolvePath for many names of one tree, reading each folder at most once:
// a component with no entry of its own spelling is looked up in a listing of
// its folder taken the first time that folder needed one. Meant for one pass
// over a tree whose entries only its user changes meanwhile: an entry spelled
// exactly as given always wins, so names the user creates are found, and a
// name the user moved away after the listing resolves to its old spelling
// (the spelling a replacement keeps); an entry someone else creates later
// under another letter case is not seen. Owned by that user; one thread at a
// time.
class PathResolver {
 public:
  std::string Resolve(const std::string& path);
  // Also tells whether the path names an entry (of any kind), as far as this
  // resolver has seen: a folder it has read is taken to stay, and an entry
  // found in a listing to exist.
  std::string Resolve(const std::string& path, bool& exists);
  // Resolve for a name that nobody has created since this resolver read its
  // folder: once the folder has been read, the name is looked up in that
  // listing alone, without asking the file system again.
  std::string ResolveUnchanged(const std::string& path, bool& exists);

 private:
  // Per folder as resolved: folded name -> the entry's spelling (the first in
  // byte order among names that fold alike).
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> FListings;
};

}  // namespace platform
