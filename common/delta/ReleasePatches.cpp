/*
 * Builds and checks the names of a release's patches and keeps the list of them in a target's
 * custom data. SetPatches writes the map that PatchesOf reads back, and FindPatch follows one
 * entry of that map to the patch's own target. The path in that entry is free text, so FindPatch
 * puts it through IsPatchName before looking it up.
 */
#include "common/delta/ReleasePatches.h"

#include "common/tuf/MasterFiles.h"

namespace delta {
namespace {

constexpr size_t kSha256HexLength = 64;
constexpr char kCustomKey[] = "delta";
constexpr char kPatchSuffix[] = ".zst";

// Upper-case digits are refused, so a hash has one spelling both as a key and in a path.
bool IsLowerHex(const std::string& text) {
  if (text.size() != kSha256HexLength) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

std::string PatchTargetPath(const std::string& newSha256, const std::string& baseSha256) {
  return std::string(tuf::kPatchFolderName) + "/" + newSha256 + "/" + baseSha256 + kPatchSuffix;
}

bool IsPatchName(const std::string& name) {
  std::string path = name;
  for (char& c : path)
    if (c == '\\') c = '/';
  // One leading separator is dropped; a second one stays and fails the folder comparison.
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  const std::string folder = std::string(tuf::kPatchFolderName) + "/";
  const std::string suffix = kPatchSuffix;
  // The exact length comes first, so that the fixed offsets below lie inside the path. With the
  // folder ".delta" it is 7 + 64 + 1 + 64 + 4 = 140.
  if (path.size() != folder.size() + kSha256HexLength + 1 + kSha256HexLength + suffix.size())
    return false;
  if (path.compare(0, folder.size(), folder) != 0) return false;
  const std::string first = path.substr(folder.size(), kSha256HexLength);
  if (path[folder.size() + kSha256HexLength] != '/') return false;
  const std::string second = path.substr(folder.size() + kSha256HexLength + 1, kSha256HexLength);
  return IsLowerHex(first) && IsLowerHex(second) &&
         path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::map<std::string, std::string> PatchesOf(const tuf::TargetFile& target) {
  std::map<std::string, std::string> patches;
  if (!target.custom.is_object()) return patches;
  auto listed = target.custom.find(kCustomKey);
  if (listed == target.custom.end() || !listed->is_object()) return patches;
  // A malformed entry is skipped and the others still count.
  for (const auto& [base, path] : listed->items())
    if (path.is_string() && IsLowerHex(base)) patches[base] = path.get<std::string>();
  return patches;
}

void SetPatches(tuf::TargetFile& target, const std::map<std::string, std::string>& patches) {
  // Erasing by key throws on JSON that is not an object, null included. Other keys of an existing
  // object are kept.
  if (!target.custom.is_object()) target.custom = nlohmann::json::object();
  if (patches.empty()) {
    target.custom.erase(kCustomKey);
    return;
  }
  nlohmann::json listed = nlohmann::json::object();
  for (const auto& [base, path] : patches) listed[base] = path;
  target.custom[kCustomKey] = std::move(listed);
}

std::optional<ListedPatch> FindPatch(const tuf::TrustedTargets& targets,
                                     const tuf::TargetFile& target, const std::string& baseSha256) {
  const std::map<std::string, std::string> patches = PatchesOf(target);
  auto found = patches.find(baseSha256);
  if (found == patches.end() || !IsPatchName(found->second)) return std::nullopt;
  auto listed = targets.Files().find(found->second);
  if (listed == targets.Files().end()) return std::nullopt;
  return ListedPatch{found->second, listed->second};
}

}  // namespace delta
