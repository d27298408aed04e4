/*
 * Looks up release files in the signed targets and compares a file's length and SHA-256 with its
 * entry. Both checks go through TrustedTargets::Find, which accepts either slash and falls back to
 * a lookup that ignores letter case.
 */
#include "common/tuf/TrustedTargets.h"

#include <fmt/format.h>

#include "common/tuf/TufError.h"
#include "platform/Unicode.h"

namespace tuf {
namespace {

std::string TargetPathOf(const std::string& name) {
  std::string path = name;
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

}  // namespace

TrustedTargets::TrustedTargets(TargetsMetadata targets, uint64_t snapshotVersion,
                               bool snapshotUnchanged)
    : FTargets(std::move(targets)),
      FSnapshotVersion(snapshotVersion),
      FSnapshotUnchanged(snapshotUnchanged) {
  // The first path of each folded form stays: of "A.dll" and "a.dll", "A.dll" sorts first and
  // answers for "a.DLL", while both exact spellings still find their own entry.
  for (const auto& [path, file] : FTargets.targets) FFolded.emplace(platform::CaseFold(path), path);
}

std::string TrustedTargets::FindPath(const std::string& name) const {
  const std::string path = TargetPathOf(name);
  if (FTargets.targets.count(path)) return path;
  auto folded = FFolded.find(platform::CaseFold(path));
  return folded == FFolded.end() ? std::string() : folded->second;
}

const TargetFile* TrustedTargets::Find(const std::string& name) const {
  const std::string path = FindPath(name);
  if (path.empty()) return nullptr;
  // Points into FTargets, so the result must not outlive this object.
  return &FTargets.targets.at(path);
}

void CheckTargetDigest(const TrustedTargets& targets, const std::string& name,
                       const FileDigest& digest) {
  const TargetFile* target = targets.Find(name);
  if (!target)
    throw ETufError(name, TufCheck::TargetUnlisted, "файла нет в подписанном списке файлов");
  // Length goes first, so a file cut short is reported by its length rather than its hash.
  if (target->length != digest.length)
    throw ETufError(name, TufCheck::TargetMismatch,
                    fmt::format("длина {} вместо подписанной {}", digest.length, target->length));
  if (target->sha256 != digest.sha256)
    throw ETufError(name, TufCheck::TargetMismatch,
                    "содержимое не совпадает с подписанным (SHA-256)");
}

void CheckTargetFile(const TrustedTargets& targets, const std::string& name,
                     const std::string& path) {
  // Looked up before DigestFile, so an unlisted file is refused without being read.
  if (!targets.Find(name))
    throw ETufError(name, TufCheck::TargetUnlisted, "файла нет в подписанном списке файлов");
  CheckTargetDigest(targets, name, DigestFile(path));
}

}  // namespace tuf
