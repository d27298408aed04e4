#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "common/tuf/Crypto.h"
#include "common/tuf/Metadata.h"

// The files of a release as its signed targets list them: the result of the
// client workflow, from which an update decides what to change and against
// which it checks every file. A plain value; any thread may read it.
namespace tuf {

class TrustedTargets {
 public:
  TrustedTargets() = default;
  TrustedTargets(TargetsMetadata targets, uint64_t snapshotVersion, bool snapshotUnchanged);

  // Every target: path relative to the master ('/' between folders) -> its
  // length, SHA-256, mode and custom data.
  const std::map<std::string, TargetFile>& Files() const { return FTargets.targets; }
  // The target of a file named either as a target path or as a system name
  // ("Sub\\File.dll"): the path spelled exactly wins, else one that differs
  // only in letter case. Null when the targets do not list it.
  const TargetFile* Find(const std::string& name) const;
  // The target path Find matched ("" when none).
  std::string FindPath(const std::string& name) const;

  uint64_t TargetsVersion() const { return FTargets.version; }
  uint64_t SnapshotVersion() const { return FSnapshotVersion; }
  // True when the timestamp named the snapshot version that was accepted
  // before this refresh: the release has not changed since the last check.
  bool SnapshotUnchanged() const { return FSnapshotUnchanged; }

 private:
  TargetsMetadata FTargets;
  uint64_t FSnapshotVersion = 0;
  bool FSnapshotUnchanged = false;
  std::unordered_map<std::string, std::string> FFolded;  // folded path -> target path
};

// Throws ETufError naming the target unless `digest` is the length and
// SHA-256 its target lists: TargetUnlisted when the targets do not name
// `name`, TargetMismatch when length or digest differ.
void CheckTargetDigest(const TrustedTargets& targets, const std::string& name,
                       const FileDigest& digest);
// CheckTargetDigest over the content of the file `path` (read in full).
void CheckTargetFile(const TrustedTargets& targets, const std::string& name,
                     const std::string& path);

}  // namespace tuf
