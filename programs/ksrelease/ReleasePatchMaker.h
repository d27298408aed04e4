#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/tuf/MasterFiles.h"
#include "common/tuf/Metadata.h"
#include "programs/ksrelease/ReleaseHistory.h"

// The patches of a new release: for each file of the master whose content
// the kept releases knew otherwise, a zstd patch from each kept version to
// the new one, written under the master's patch folder
// (delta::PatchTargetPath). A patch that is not clearly smaller than the
// file packed for the wire (four fifths of its deflated length at most) is
// not kept, nor one whose versions need a wider window than the decoder
// allows. Patches are made several at a time. One process at a time.
namespace ksrelease {

struct ReleasePatches {
  // Target path of a new file -> base SHA-256 -> target path of the patch.
  std::map<std::string, std::map<std::string, std::string>> patchesOf;
  // Target path of each patch -> its length and SHA-256.
  std::map<std::string, tuf::TargetFile> targets;
  uint64_t bytes = 0;  // of every patch kept
};

// Makes and writes the patches of `files` (the master's files as just
// digested) at zstd level `level`.
ReleasePatches MakeReleasePatches(const std::string& master,
                                  const std::vector<tuf::MasterFile>& files,
                                  const ReleaseHistory& history, int level);

// Removes from the master's patch folder every file (and then every empty
// folder) that `keep` (target paths) does not name.
void RemoveOtherPatches(const std::string& master, const std::set<std::string>& keep);

}  // namespace ksrelease
