#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/tuf/Metadata.h"
#include "programs/ksrelease/KeyFolder.h"

// The metadata folder of a master copy ("<master>/.tuf") as its publisher
// changes it: the root versions "N.root.json" and the unversioned
// timestamp.json, snapshot.json and targets.json. Every document is written
// in one step (a reader sees the old or the new one). One process at a time.
namespace ksrelease {

// How long each role's document stays valid after it is signed.
struct Lifetimes {
  int64_t rootDays = 365;
  int64_t targetsDays = 365;
  int64_t snapshotDays = 365;
  int64_t timestampDays = 7;
};

class ReleaseRepository {
 public:
  // `now`: seconds since the Unix epoch, the moment expiry dates count from.
  ReleaseRepository(std::string master, int64_t now, Lifetimes lifetimes);

  const std::string& MetadataFolder() const { return FFolder; }

  // Creates the metadata folder with its first root: `rootKeys` new root
  // keys of which `threshold` must sign, one key each for targets, snapshot
  // and timestamp, the private keys in `keyFolder`. Refuses a master that
  // already has a root.
  void Init(const std::string& keyFolder, uint64_t rootKeys, uint64_t threshold);

  // Hashes the master and writes targets, snapshot and timestamp, each one
  // version above the one before. With `patches.keepReleases` above 0 the
  // files of the release are kept in `patches.historyFolder`, and every
  // file that one of the last releases kept had otherwise gets patches from
  // those versions (targets of their own, listed in the file's custom data);
  // patches of earlier releases leave the master once the new release is
  // signed.
  struct PatchSettings {
    std::string historyFolder;
    size_t keepReleases = 3;
    int level = 19;  // zstd's
  };
  struct Published {
    size_t files = 0;
    size_t patches = 0;
    uint64_t patchBytes = 0;
  };
  Published Publish(const KeyRing& keys, const PatchSettings& patches);

  // A fresh timestamp over the present snapshot.
  void Timestamp(const KeyRing& keys);

  // A new root version with new keys for `roles` (made in `keyFolder`; the
  // old keys are read from `keyFolders`);
  // for "root" `rootKeys` keys of which `threshold` must sign. Signed by the
  // threshold of the old root keys and of the new ones. Then targets,
  // snapshot and timestamp are signed again with the keys now in force.
  // Returns the new root version.
  uint64_t Rotate(const std::vector<std::string>& keyFolders, const std::string& keyFolder,
                  const std::vector<std::string>& roles, uint64_t rootKeys, uint64_t threshold);

  // The newest root of the folder and its version.
  tuf::RootMetadata LatestRoot() const;

 private:
  template <typename Metadata>
  std::optional<Metadata> Read(const std::string& name,
                               Metadata (*parse)(const std::string&, const nlohmann::json&)) const;
  void Write(const std::string& name, const std::string& bytes) const;
  void SignRelease(const tuf::RootMetadata& root, const KeyRing& keys,
                   tuf::TargetsMetadata targets);
  void SignTimestamp(const tuf::RootMetadata& root, const KeyRing& keys,
                     const std::string& snapshotBytes, uint64_t snapshotVersion);
  std::string Expires(int64_t days) const;

  std::string FMaster;
  std::string FFolder;
  int64_t FNow;
  Lifetimes FLifetimes;
};

}  // namespace ksrelease
