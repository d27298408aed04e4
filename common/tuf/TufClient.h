#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/tuf/Metadata.h"
#include "common/tuf/MetadataFetcher.h"
#include "common/tuf/TrustedTargets.h"

// The client workflow of TUF 1.0.x (its section 5) over one
// release source: from a trusted root, the root chain N -> N+1 (capped), then
// timestamp, snapshot and targets, in that order, each with every check
// (threshold of valid signatures by distinct keys of its role, versions that
// never go down, expiry, the versions, lengths and hashes its parent lists,
// size caps). What it accepts it keeps in a folder of accepted metadata, so
// that the next refresh checks against it. Owned by its caller; one thread.
namespace tuf {

// The most bytes read of each document when its parent does not give its
// length, and the most root versions taken in one refresh.
struct TufLimits {
  uint64_t root = 512 * 1024;
  uint64_t timestamp = 16 * 1024;
  uint64_t snapshot = 2 * 1024 * 1024;
  uint64_t targets = 64 * 1024 * 1024;
  uint64_t maxRootRotations = 32;
};

// What tells an accepted release apart without parsing its targets: the root
// it was accepted under (the installed one by its SHA-256, and the version of
// the chain trusted then), the snapshot and targets versions, and the
// targets' expiry and the SHA-256 of their bytes. A plain value.
struct ReleaseIdentity {
  std::string anchorSha256;
  uint64_t rootVersion = 0;
  uint64_t snapshotVersion = 0;
  uint64_t targetsVersion = 0;
  int64_t targetsExpires = 0;  // seconds since the Unix epoch (UTC)
  std::string targetsSha256;
  bool operator==(const ReleaseIdentity&) const = default;
};

struct TufOptions {
  TufLimits limits;
  // The present moment in seconds since the Unix epoch (UTC); the system
  // clock when empty. Read once at the start of a refresh.
  std::function<int64_t()> now;
};

class TufClient {
 public:
  // `trustedRoot`: the bytes of the root installed on the workstation (the
  // anchor of trust). `acceptedFolder`: where accepted metadata is kept
  // (created when missing); metadata kept there that began from another
  // installed root is dropped. Throws ETufError when the installed root is
  // not a well-formed root signed by the threshold of its own root keys.
  TufClient(const std::string& trustedRoot, std::string acceptedFolder, TufOptions options = {});

  // Runs the workflow against `source`. Returns the trusted targets of the
  // release; throws ETufError naming the document and the failed check, or
  // what the fetcher throws when the source cannot be read. A refusal leaves
  // the accepted metadata as the last documents that passed (a newer root
  // that passed stays accepted).
  TrustedTargets Refresh(IMetadataFetcher& source);

  // Refresh in two steps, for a caller that may stop before the targets.
  // BeginRefresh runs the root chain, the timestamp and the snapshot, with
  // every check and refusal of Refresh. FinishRefresh then runs the targets
  // and returns what Refresh returns; it may only follow a BeginRefresh that
  // returned (std::logic_error otherwise).
  void BeginRefresh(IMetadataFetcher& source);
  TrustedTargets FinishRefresh(IMetadataFetcher& source);
  // After BeginRefresh: whether the release is `known` still, so that the
  // targets accepted under it need neither fetching nor parsing. True only
  // when the installed root and the version of the root trusted now are
  // known's, the timestamp names the snapshot accepted before this refresh
  // and it is known's, the snapshot lists known's targets version (and its
  // length and hash, where it lists them), the kept targets are the bytes
  // whose SHA-256 known gives, and they have not expired.
  bool IsKnownRelease(const ReleaseIdentity& known);
  // After a refresh that returned its targets: the release it accepted.
  ReleaseIdentity AcceptedRelease();

  // The targets accepted by the last refresh that got that far, as kept in the
  // folder and signed by the keys of the root trusted now; none when there
  // are none (no refresh yet, or a kept copy that no longer verifies).
  std::optional<TrustedTargets> AcceptedTargets();

  // The root trusted now (the installed one, or the last of its chain).
  const RootMetadata& Root() const { return FRoot; }

 private:
  void UpdateRoot(IMetadataFetcher& source);
  TimestampMetadata UpdateTimestamp(IMetadataFetcher& source);
  SnapshotMetadata UpdateSnapshot(IMetadataFetcher& source, const TimestampMetadata& timestamp);
  TargetsMetadata UpdateTargets(IMetadataFetcher& source, const SnapshotMetadata& snapshot);
  void LoadAccepted();
  // The accepted targets, parsed and checked against the root trusted now on
  // the first call after LoadAccepted; none when they are missing or fail.
  const std::optional<TargetsMetadata>& CheckedAcceptedTargets();
  std::optional<std::string> ReadAccepted(const std::string& name) const;
  void Accept(const std::string& name, const std::string& bytes);
  void Forget(const std::string& name);
  std::string Fetch(IMetadataFetcher& source, const std::string& name, uint64_t cap);
  void RequireNotExpired(const std::string& name, const CommonFields& fields) const;

  std::string FFolder;
  TufOptions FOptions;
  std::string FAnchorSha256;
  int64_t FNow = 0;
  RootMetadata FInstalledRoot;
  RootMetadata FRoot;
  std::optional<TimestampMetadata> FTimestamp;
  std::optional<SnapshotMetadata> FSnapshot;
  std::optional<std::string> FSnapshotBytes;
  std::optional<std::string> FTargetsBytes;
  std::optional<TargetsMetadata> FAcceptedTargets;
  bool FTargetsChecked = false;
  bool FLoaded = false;
  // Between BeginRefresh and FinishRefresh: the snapshot version accepted
  // before the refresh (0: none) and the snapshot the refresh accepted.
  uint64_t FSnapshotBefore = 0;
  std::optional<SnapshotMetadata> FRefreshSnapshot;
  // What the last refresh that returned its targets accepted.
  std::optional<ReleaseIdentity> FAcceptedRelease;
};

}  // namespace tuf
