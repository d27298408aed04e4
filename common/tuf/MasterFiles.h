#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/tuf/TrustedTargets.h"

// The files of a master copy as targets of a release: every file under the
// master's folder outside its metadata folder ".tuf" and its patch folder
// ".delta", named by its path relative to the master with '/' between
// folders. Any thread.
namespace tuf {

// The folder of the release's binary patches at the master's root: targets
// of their own, never files of a client.
extern const char* const kPatchFolderName;  // ".delta"

// Whether a folder of the master's root holds the release's own files
// (metadata or patches) rather than files of the client.
bool IsReleaseFolderName(const std::string& name);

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
// list. A target below the patch folder is compared with its file there.
// Empty when the master is the signed release.
std::vector<std::string> CompareMasterWithTargets(const std::string& master,
                                                  const TrustedTargets& targets);

// The text of a mode as targets carry it in custom.mode ("0755").
std::string ModeText(uint32_t mode);

}  // namespace tuf
