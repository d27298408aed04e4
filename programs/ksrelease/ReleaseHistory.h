#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "common/tuf/MasterFiles.h"

// The files of the releases a publisher published last, kept so that the
// next release can carry patches from them: each content once, named by its
// SHA-256 ("objects/<sha256>"), and the list of releases, newest last, each
// as target path -> SHA-256 ("releases.json"). It lives beside the keys
// (a folder 0700, files 0600), never in the master. One process at a time.
namespace ksrelease {

class ReleaseHistory {
 public:
  // `keep`: how many releases are kept (0 keeps none: no patches).
  ReleaseHistory(std::string folder, size_t keep);

  // The versions the kept releases had of the target `path`, each once,
  // newest first, leaving out `except`; only those whose content is kept.
  std::vector<std::string> VersionsOf(const std::string& path, const std::string& except) const;
  // Where the content with that SHA-256 is kept.
  std::string ObjectPath(const std::string& sha256) const;

  // Records `files` (read from `master`) as the newest release, then lets go
  // of the releases beyond the last `keep` and of every content none of the
  // kept releases names.
  void Record(const std::string& master, const std::vector<tuf::MasterFile>& files);

 private:
  void Load();

  std::string FFolder;
  size_t FKeep;
  std::vector<std::map<std::string, std::string>> FReleases;  // oldest first
};

}  // namespace ksrelease
