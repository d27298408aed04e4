#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/tuf/TrustedTargets.h"

// The files of a master copy as targets of a release: every file under the
// master's folder outside its metadata folder ".tuf", named by its path
// relative to the master with '/' between folders. Any thread.
namespace tuf {

struct MasterFile {
  std::string path;  // target path
  uint64_t length = 0;
  std::string sha256;
  uint32_t mode = 0;  // permission bits
};

// The target paths of the master's files, sorted by their bytes. Throws
// EOSError when a folder cannot be read.
std::vector<std::string> ListMasterFiles(const std::string& master);

// Every file of the master with its length, SHA-256 and mode, hashed on
// several threads; sorted by path.
std::vector<MasterFile> DigestMasterFiles(const std::string& master);

// What differs between the master as it stands and the signed targets, one
// line per file, naming it: a file changed after publishing (length or
// SHA-256), a target missing from the master, a file the targets do not
// list. Empty when the master is the signed release.
std::vector<std::string> CompareMasterWithTargets(const std::string& master,
                                                  const TrustedTargets& targets);

// The text of a mode as targets carry it in custom.mode ("0755").
std::string ModeText(uint32_t mode);

}  // namespace tuf
