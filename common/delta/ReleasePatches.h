#pragma once

#include <map>
#include <optional>
#include <string>

#include "common/tuf/Metadata.h"
#include "common/tuf/TrustedTargets.h"

// Where a release keeps its patches and how its targets list them. A patch
// is a target of its own, under the folder ".delta" at the master's root:
// ".delta/<new file's SHA-256>/<base's SHA-256>.zst", so a TUF client
// downloads it like any file while no client inventory ever lists it (the
// master's file walks leave ".delta" out, as they leave out ".tuf"). The new
// file's target names its patches in its custom data:
//   "custom": {"mode": "0755", "delta": {"<base SHA-256>": "<patch target path>"}}
// Any thread.
namespace delta {

// The target path of the patch from the version `baseSha256` to `newSha256`.
std::string PatchTargetPath(const std::string& newSha256, const std::string& baseSha256);

// Whether `name` (a target path with '/', or a system name with '\\', with
// or without a leading separator) names a patch as PatchTargetPath spells
// it: two lower-case hex SHA-256 names under ".delta", nothing else.
bool IsPatchName(const std::string& name);

// The patches of a new file's target, base SHA-256 -> patch target path.
std::map<std::string, std::string> PatchesOf(const tuf::TargetFile& target);
// Lists `patches` in `target`'s custom data (none: no "delta" entry).
void SetPatches(tuf::TargetFile& target, const std::map<std::string, std::string>& patches);

// The patch that turns the version `baseSha256` into the file `target`
// lists, with that patch's own target; nothing when the file has none for
// that base or the targets do not list the patch.
struct ListedPatch {
  std::string path;       // target path of the patch
  tuf::TargetFile patch;  // its length and SHA-256
};
std::optional<ListedPatch> FindPatch(const tuf::TrustedTargets& targets,
                                     const tuf::TargetFile& target, const std::string& baseSha256);

}  // namespace delta
