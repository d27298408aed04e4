/*
 * Takes a workstation from its installed root to the verified targets of a release, checking each
 * fetched document against its signers and against what was accepted before. BeginRefresh fixes
 * the time, reloads the accepted folder and then updates root, timestamp and snapshot in that
 * order, because each supplies the keys or the listing the next one needs. FinishRefresh adds the
 * targets, and Refresh runs both; between the two, IsKnownRelease can compare the release with one
 * seen earlier. Documents go into the accepted folder once their signatures and version have been
 * checked, and later refreshes use them to detect rollback and to avoid downloads.
 */
#include "common/tuf/TufClient.h"

#include <fmt/format.h>

#include <stdexcept>

#include "common/tuf/TufError.h"
#include "platform/Clock.h"
#include "platform/DurableFiles.h"
#include "platform/FileChanges.h"
#include "platform/FilePaths.h"
#include "platform/FileQueries.h"
#include "platform/FileStreams.h"

namespace tuf {
namespace {

// The name of the installed root's SHA-256 in the folder of accepted metadata; the roots
// accepted after it are kept there as "N.root.json".
const char* const kAnchorFile = "anchor.sha256";

// The installed root has no predecessor to vouch for it, so it is checked against its own keys.
// That shows a complete, consistent document; the trust in it comes from the caller that supplies
// the bytes.
RootMetadata ParseSelfSignedRoot(const std::string& name, const std::string& bytes) {
  Envelope envelope = ParseEnvelope(name, bytes);
  RootMetadata root = ParseRoot(name, envelope.signedPart);
  RequireThreshold(name, envelope, root, "root");
  return root;
}

// The root `bytes` that follows `trusted` as version `version`: signed by the threshold of
// the trusted root and by that of the new root itself.
RootMetadata NextRoot(const RootMetadata& trusted, const std::string& name,
                      const std::string& bytes, uint64_t version) {
  Envelope envelope = ParseEnvelope(name, bytes);
  // The present root's threshold is required before the new root is parsed, so none of its keys or
  // roles are used until the old keys have approved them.
  RequireThreshold(name, envelope, trusted, "root");
  RootMetadata root = ParseRoot(name, envelope.signedPart);
  RequireThreshold(name, envelope, root, "root");
  // The version must be exactly the next one: after root 3, a "4.root.json" that says version 5 is
  // refused, which keeps the chain free of gaps.
  if (root.version != version)
    throw ETufError(name, TufCheck::Version,
                    fmt::format("версия {} вместо ожидаемой {}", root.version, version));
  return root;
}

// Compares key ids in their listed order, so a reordered list counts as a change, and so does a
// role absent from either root. A key id without a key in both roots is no difference; in just one
// it is. Thresholds are not compared.
bool SameRoleKeys(const RootMetadata& a, const RootMetadata& b, const std::string& role) {
  auto first = a.roles.find(role), second = b.roles.find(role);
  if (first == a.roles.end() || second == b.roles.end()) return false;
  if (first->second.keyids != second->second.keyids) return false;
  for (const std::string& keyid : first->second.keyids) {
    auto key = a.keys.find(keyid), other = b.keys.find(keyid);
    if ((key == a.keys.end()) != (other == b.keys.end())) return false;
    if (key != a.keys.end() && key->second.publicHex != other->second.publicHex) return false;
  }
  return true;
}

// A document accepted before, if it still carries the threshold of the
// present root; else none (it was signed by keys since rotated away).
std::optional<Envelope> VerifiedAccepted(const std::string& name,
                                         const std::optional<std::string>& bytes,
                                         const RootMetadata& root, const std::string& role) {
  if (!bytes) return std::nullopt;
  // An ETufError here means "nothing accepted", so a damaged or outdated copy leads to a new fetch
  // instead of stopping the refresh. Other exceptions pass through.
  try {
    Envelope envelope = ParseEnvelope(name, *bytes);
    RequireThreshold(name, envelope, root, role);
    return envelope;
  } catch (const ETufError&) {
    return std::nullopt;
  }
}

// An upper bound only. With a cap of 1000 a fetcher may return up to 1001 bytes, and that extra
// byte is what reveals a longer document here. Shorter documents pass and are left to
// RequireListedHash.
void RequireLength(const std::string& name, const std::string& bytes, uint64_t cap, bool listed) {
  if (bytes.size() <= cap) return;
  throw ETufError(name, TufCheck::Size,
                  listed ? fmt::format("длиннее указанной длины {} байт", cap)
                         : fmt::format("размер больше допустимого ({} байт)", cap));
}

void RequireListedHash(const std::string& name, const std::string& bytes,
                       const MetaFileInfo& listing, const char* parent) {
  // Both fields are optional, and a listing with neither passes, leaving the callers' version
  // comparison to tie the documents together. The hash goes first, so a document wrong in both is
  // reported as Hash.
  if (listing.sha256 && Sha256Hex(bytes) != *listing.sha256)
    throw ETufError(name, TufCheck::Hash, fmt::format("SHA-256 не тот, что указан в {}", parent));
  if (listing.length && bytes.size() != *listing.length)
    throw ETufError(
        name, TufCheck::Size,
        fmt::format("длина {} вместо указанной в {} {}", bytes.size(), parent, *listing.length));
}

}  // namespace

TufClient::TufClient(const std::string& trustedRoot, std::string acceptedFolder, TufOptions options)
    : FFolder(std::move(acceptedFolder)), FOptions(std::move(options)) {
  // Parsed before the folder is touched, so a root that fails its checks throws without changing
  // anything on disk.
  FInstalledRoot = ParseSelfSignedRoot("root.json", trustedRoot);
  platform::CreateDirectories(FFolder);
  const std::string anchor = Sha256Hex(trustedRoot);
  FAnchorSha256 = anchor;
  // Accepted documents belong to the installed root they were verified under. With another root,
  // or no anchor yet, the files in the folder are dropped and the chain starts afresh; subfolders
  // stay.
  if (ReadAccepted(kAnchorFile) != anchor) {
    for (const platform::DirectoryEntry& entry : platform::ListDirectory(FFolder))
      if (!entry.isDirectory) Forget(entry.name);
    // Written after the deletions: if clearing is interrupted, the old anchor still differs and
    // the next start clears again.
    Accept(kAnchorFile, anchor);
  }
  // The accepted documents are read when first needed (a refresh reads them anyway).
  FRoot = FInstalledRoot;
}

void TufClient::LoadAccepted() {
  // The chain of roots accepted after the installed one is checked again link by link, so
  // that a root planted in the folder counts for nothing without the keys to sign it.
  FRoot = FInstalledRoot;
  // Stops at the first version without a file: with installed root 1 and copies of 2 and 4, FRoot
  // ends at 2.
  for (uint64_t version = FRoot.version + 1;; ++version) {
    const std::string name = RootFileName(version);
    std::optional<std::string> bytes = ReadAccepted(name);
    if (!bytes) break;
    try {
      FRoot = NextRoot(FRoot, name, *bytes, version);
    } catch (const ETufError&) {
      break;  // a damaged copy: the chain is walked again from the source
    }
  }
  // FRoot must be final by now, because the documents below are verified with its keys. One that
  // fails leaves its field empty and counts as not accepted.
  FTimestamp.reset();
  FSnapshot.reset();
  FSnapshotBytes.reset();
  FTargetsBytes.reset();
  if (auto envelope =
          VerifiedAccepted(kTimestampFile, ReadAccepted(kTimestampFile), FRoot, "timestamp")) {
    try {
      FTimestamp = ParseTimestamp(kTimestampFile, envelope->signedPart);
    } catch (const ETufError&) {
    }
  }
  std::optional<std::string> snapshotBytes = ReadAccepted(kSnapshotFile);
  if (auto envelope = VerifiedAccepted(kSnapshotFile, snapshotBytes, FRoot, "snapshot")) {
    try {
      FSnapshot = ParseSnapshot(kSnapshotFile, envelope->signedPart);
      // Reached only after ParseSnapshot succeeds, so the bytes are kept together with a parsed
      // snapshot. UpdateSnapshot needs them to compare with the listed hash and length.
      FSnapshotBytes = snapshotBytes;
    } catch (const ETufError&) {
    }
  }
  // The targets, the largest document by far, are parsed and checked once, when used.
  FTargetsBytes = ReadAccepted(kTargetsFile);
  FAcceptedTargets.reset();
  FTargetsChecked = false;
  FLoaded = true;
}

const std::optional<TargetsMetadata>& TufClient::CheckedAcceptedTargets() {
  if (!FTargetsChecked) {
    // Set before the attempt, so a failed check is remembered too and the same bytes are not
    // parsed again on every call.
    FTargetsChecked = true;
    if (auto envelope = VerifiedAccepted(kTargetsFile, FTargetsBytes, FRoot, "targets")) {
      try {
        FAcceptedTargets = ParseTargets(kTargetsFile, envelope->signedPart);
      } catch (const ETufError&) {
      }
    }
  }
  return FAcceptedTargets;
}

std::optional<TrustedTargets> TufClient::AcceptedTargets() {
  if (!FLoaded) LoadAccepted();
  const std::optional<TargetsMetadata>& targets = CheckedAcceptedTargets();
  if (!targets) return std::nullopt;
  // Works from the folder alone, without a source and without testing expiry. The snapshot version
  // is 0 when no accepted snapshot passed its checks.
  return TrustedTargets(*targets, FSnapshot ? FSnapshot->version : 0, false);
}

std::optional<std::string> TufClient::ReadAccepted(const std::string& name) const {
  const std::string path = platform::JoinPath(FFolder, name);
  if (!platform::FileExists(path)) return std::nullopt;
  return platform::ReadWholeFile(path);
}

// Takes the bytes as fetched, not JSON written anew, so that a listed hash or length still matches
// when the document is read back.
void TufClient::Accept(const std::string& name, const std::string& bytes) {
  platform::WriteFileAtomically(platform::JoinPath(FFolder, name), bytes);
}

void TufClient::Forget(const std::string& name) {
  const std::string path = platform::JoinPath(FFolder, name);
  if (platform::FileExists(path)) platform::DeleteFile(path);
}

// For documents that must exist: absence becomes an ETufError. UpdateRoot calls the source
// directly instead, because there a missing document is the normal end of the chain.
std::string TufClient::Fetch(IMetadataFetcher& source, const std::string& name, uint64_t cap) {
  try {
    return source.Fetch(name, cap);
  } catch (const EMetadataNotFound&) {
    throw ETufError(name, TufCheck::Missing, "документа нет в источнике обновления");
  }
}

void TufClient::RequireNotExpired(const std::string& name, const CommonFields& fields) const {
  // A document expires at the very second it names: with expiry equal to FNow it is already
  // refused.
  if (ParseExpires(name, fields.expires) <= FNow)
    throw ETufError(name, TufCheck::Expired,
                    fmt::format("срок действия истёк {} (устаревшие метаданные)", fields.expires));
}

TrustedTargets TufClient::Refresh(IMetadataFetcher& source) {
  BeginRefresh(source);
  return FinishRefresh(source);
}

void TufClient::BeginRefresh(IMetadataFetcher& source) {
  FRefreshSnapshot.reset();
  FAcceptedRelease.reset();
  // Read once, so every expiry test of this refresh, including those in FinishRefresh, uses the
  // same moment. The value is in Unix seconds, as ParseExpires returns, and must be set before
  // UpdateRoot tests the root.
  FNow = FOptions.now ? FOptions.now() : platform::UnixNanosecondsNow() / 1000000000;
  LoadAccepted();
  UpdateRoot(source);
  // Taken after UpdateRoot, which may discard the accepted timestamp, and before UpdateTimestamp
  // overwrites it. 0 stands for no earlier timestamp.
  FSnapshotBefore = FTimestamp ? FTimestamp->snapshot.version : 0;
  TimestampMetadata timestamp = UpdateTimestamp(source);
  FRefreshSnapshot = UpdateSnapshot(source, timestamp);
}

// Call it between BeginRefresh and FinishRefresh, which consumes the snapshot. It answers without
// parsing the targets, and any doubt gives false. The root is compared after its update, so a
// rotation makes an earlier identity unknown.
bool TufClient::IsKnownRelease(const ReleaseIdentity& known) {
  if (!FRefreshSnapshot) throw std::logic_error("IsKnownRelease before BeginRefresh");
  const SnapshotMetadata& snapshot = *FRefreshSnapshot;
  if (known.anchorSha256 != FAnchorSha256 || known.rootVersion != FRoot.version) return false;
  // Three versions must agree: the one named by the timestamp accepted before, the one just
  // obtained and the caller's. With 7, 7 and 7 the check goes on; with 7, 8 and 7 the release is
  // new.
  if (FSnapshotBefore == 0 || FSnapshotBefore != snapshot.version ||
      known.snapshotVersion != snapshot.version)
    return false;
  auto listed = snapshot.meta.find(kTargetsFile);
  if (listed == snapshot.meta.end() || listed->second.version != known.targetsVersion) return false;
  if (listed->second.sha256 && *listed->second.sha256 != known.targetsSha256) return false;
  if (!FTargetsBytes || (listed->second.length && *listed->second.length != FTargetsBytes->size()))
    return false;
  if (known.targetsExpires <= FNow) return false;
  // The costly step comes last: the kept bytes are hashed once everything cheaper agrees, which
  // ties the identity to the content on disk and not just to version numbers.
  return Sha256Hex(*FTargetsBytes) == known.targetsSha256;
}

TrustedTargets TufClient::FinishRefresh(IMetadataFetcher& source) {
  if (!FRefreshSnapshot) throw std::logic_error("FinishRefresh before BeginRefresh");
  // The snapshot is taken out before UpdateTargets runs, so each BeginRefresh serves one
  // FinishRefresh, even one that throws.
  SnapshotMetadata snapshot = std::move(*FRefreshSnapshot);
  FRefreshSnapshot.reset();
  TargetsMetadata targets = UpdateTargets(source, snapshot);
  // Built before the targets are moved into the result, since it reads their version and expiry.
  FAcceptedRelease = ReleaseIdentity{FAnchorSha256,
                                     FRoot.version,
                                     snapshot.version,
                                     targets.version,
                                     ParseExpires(kTargetsFile, targets.expires),
                                     std::string()};
  return TrustedTargets(std::move(targets), snapshot.version,
                        FSnapshotBefore != 0 && FSnapshotBefore == snapshot.version);
}

ReleaseIdentity TufClient::AcceptedRelease() {
  if (!FAcceptedRelease || !FTargetsBytes)
    throw std::logic_error("AcceptedRelease before a refresh that returned its targets");
  // Hashed when asked for: most refreshes never are.
  if (FAcceptedRelease->targetsSha256.empty())
    FAcceptedRelease->targetsSha256 = Sha256Hex(*FTargetsBytes);
  return *FAcceptedRelease;
}

void TufClient::UpdateRoot(IMetadataFetcher& source) {
  const RootMetadata start = FRoot;
  // Counted from the last accepted root, not the installed one: at version 3 with a limit of 2,
  // versions 4 and 5 are tried and the rest waits for a later refresh.
  const uint64_t last = FRoot.version + FOptions.limits.maxRootRotations;
  for (uint64_t version = FRoot.version + 1; version <= last; ++version) {
    const std::string name = RootFileName(version);
    std::string bytes;
    // Only a missing document ends the chain. Any other failure to read stops the refresh, so an
    // unreachable source does not pass for one without newer roots.
    try {
      bytes = source.Fetch(name, FOptions.limits.root);
    } catch (const EMetadataNotFound&) {
      break;
    }
    RequireLength(name, bytes, FOptions.limits.root, false);
    FRoot = NextRoot(FRoot, name, bytes, version);
    // Stored link by link, because LoadAccepted rebuilds FRoot from these copies, at the end of
    // this method and in later runs.
    Accept(name, bytes);
  }
  // Expiry is tested on the last root alone, so a workstation long out of use can still pass
  // through expired roots to a current one.
  RequireNotExpired(RootFileName(FRoot.version), FRoot);
  // Recovery from a fast-forward attack: once the keys of timestamp or
  // snapshot change, the versions signed by the old keys bind no more.
  if (!SameRoleKeys(start, FRoot, "timestamp") || !SameRoleKeys(start, FRoot, "snapshot")) {
    Forget(kTimestampFile);
    Forget(kSnapshotFile);
  }
  // Forgotten separately: new targets keys do not affect the versions remembered for timestamp and
  // snapshot.
  if (!SameRoleKeys(start, FRoot, "targets")) Forget(kTargetsFile);
  // The remaining documents were verified under the old root. Loading again checks them with the
  // new one, which also covers a role whose threshold changed while its keys did not.
  if (start.version != FRoot.version) LoadAccepted();
}

TimestampMetadata TufClient::UpdateTimestamp(IMetadataFetcher& source) {
  const std::string bytes = Fetch(source, kTimestampFile, FOptions.limits.timestamp);
  RequireLength(kTimestampFile, bytes, FOptions.limits.timestamp, false);
  Envelope envelope = ParseEnvelope(kTimestampFile, bytes);
  RequireThreshold(kTimestampFile, envelope, FRoot, "timestamp");
  TimestampMetadata timestamp = ParseTimestamp(kTimestampFile, envelope.signedPart);
  // Both versions may stay or rise but not fall. If accepted timestamp 10 named snapshot 5, a
  // timestamp 11 that names snapshot 4 is refused despite its higher version.
  if (FTimestamp) {
    if (timestamp.version < FTimestamp->version)
      throw ETufError(kTimestampFile, TufCheck::Rollback,
                      fmt::format("версия {} ниже принятой ранее {} (откат)", timestamp.version,
                                  FTimestamp->version));
    if (timestamp.snapshot.version < FTimestamp->snapshot.version)
      throw ETufError(kTimestampFile, TufCheck::Rollback,
                      fmt::format("версия snapshot.json {} ниже принятой ранее {} (откат)",
                                  timestamp.snapshot.version, FTimestamp->snapshot.version));
  }
  // A timestamp of the version accepted before changes nothing: the accepted one stands.
  if (FTimestamp && timestamp.version == FTimestamp->version) timestamp = *FTimestamp;
  // Tested after the replacement above, so at an equal version it is the accepted timestamp's
  // expiry that counts, not the fetched one's.
  RequireNotExpired(kTimestampFile, timestamp);
  // Must precede the assignment to FTimestamp, since it compares with the old value. An unchanged
  // version causes no write.
  if (!FTimestamp || timestamp.version > FTimestamp->version) Accept(kTimestampFile, bytes);
  FTimestamp = timestamp;
  return timestamp;
}

SnapshotMetadata TufClient::UpdateSnapshot(IMetadataFetcher& source,
                                           const TimestampMetadata& timestamp) {
  const MetaFileInfo& listing = timestamp.snapshot;
  // The accepted snapshot stands when it is the one the timestamp names.
  if (FSnapshot && FSnapshotBytes && FSnapshot->version == listing.version) {
    try {
      RequireListedHash(kSnapshotFile, *FSnapshotBytes, listing, kTimestampFile);
      RequireNotExpired(kSnapshotFile, *FSnapshot);
      return *FSnapshot;
    } catch (const ETufError&) {
      // Fetched and checked again below, and refused with the reason then.
    }
  }
  // A listed length becomes the exact cap and replaces the configured limit, which applies when
  // the timestamp gives none.
  const uint64_t cap = listing.length ? *listing.length : FOptions.limits.snapshot;
  const std::string bytes = Fetch(source, kSnapshotFile, cap);
  RequireLength(kSnapshotFile, bytes, cap, listing.length.has_value());
  // Compared with the listing before parsing, so bytes other than the listed ones are refused
  // without being interpreted.
  RequireListedHash(kSnapshotFile, bytes, listing, kTimestampFile);
  Envelope envelope = ParseEnvelope(kSnapshotFile, bytes);
  RequireThreshold(kSnapshotFile, envelope, FRoot, "snapshot");
  SnapshotMetadata snapshot = ParseSnapshot(kSnapshotFile, envelope.signedPart);
  if (snapshot.version != listing.version)
    throw ETufError(kSnapshotFile, TufCheck::Version,
                    fmt::format("версия {} не та, что указана в timestamp.json ({})",
                                snapshot.version, listing.version));
  // A document once listed must stay listed at the same version or a higher one: if targets.json
  // was at 8, a snapshot with 7 or without it is refused. Newly listed documents are allowed.
  if (FSnapshot) {
    for (const auto& [file, info] : FSnapshot->meta) {
      auto now = snapshot.meta.find(file);
      if (now == snapshot.meta.end())
        throw ETufError(kSnapshotFile, TufCheck::Rollback,
                        fmt::format("нет {}, который был в принятой ранее версии", file));
      if (now->second.version < info.version)
        throw ETufError(kSnapshotFile, TufCheck::Rollback,
                        fmt::format("версия {} {} ниже принятой ранее {} (откат)", file,
                                    now->second.version, info.version));
    }
  }
  RequireNotExpired(kSnapshotFile, snapshot);
  Accept(kSnapshotFile, bytes);
  FSnapshot = snapshot;
  FSnapshotBytes = bytes;
  return snapshot;
}

TargetsMetadata TufClient::UpdateTargets(IMetadataFetcher& source,
                                         const SnapshotMetadata& snapshot) {
  auto listed = snapshot.meta.find(kTargetsFile);
  if (listed == snapshot.meta.end())
    throw ETufError(kSnapshotFile, TufCheck::Format, "не указан targets.json");
  const MetaFileInfo& listing = listed->second;
  // The accepted targets stand when they are the ones the snapshot lists: by the hash it
  // lists, read before anything is parsed, then by their version.
  bool listedHashMatches = true;
  if (FTargetsBytes) {
    try {
      RequireListedHash(kTargetsFile, *FTargetsBytes, listing, kSnapshotFile);
    } catch (const ETufError&) {
      listedHashMatches = false;
    }
  }
  // The order saves work: CheckedAcceptedTargets parses and verifies the large document, and is
  // not called when the bytes already differ from the listing.
  if (FTargetsBytes && listedHashMatches && CheckedAcceptedTargets() &&
      FAcceptedTargets->version == listing.version) {
    try {
      RequireNotExpired(kTargetsFile, *FAcceptedTargets);
      // Handed over whole; a later AcceptedTargets parses the kept bytes again.
      TargetsMetadata targets = std::move(*FAcceptedTargets);
      FAcceptedTargets.reset();
      FTargetsChecked = false;
      return targets;
    } catch (const ETufError&) {
      // Fetched and checked again below.
    }
  }
  const uint64_t cap = listing.length ? *listing.length : FOptions.limits.targets;
  const std::string bytes = Fetch(source, kTargetsFile, cap);
  RequireLength(kTargetsFile, bytes, cap, listing.length.has_value());
  RequireListedHash(kTargetsFile, bytes, listing, kSnapshotFile);
  Envelope envelope = ParseEnvelope(kTargetsFile, bytes);
  RequireThreshold(kTargetsFile, envelope, FRoot, "targets");
  TargetsMetadata targets = ParseTargets(kTargetsFile, envelope.signedPart);
  // The signed version must match the listing as well, so validly signed targets from another
  // release are refused even when the snapshot lists no hash.
  if (targets.version != listing.version)
    throw ETufError(kTargetsFile, TufCheck::Version,
                    fmt::format("версия {} не та, что указана в snapshot.json ({})",
                                targets.version, listing.version));
  RequireNotExpired(kTargetsFile, targets);
  Accept(kTargetsFile, bytes);
  // The bytes are kept because the parsed targets go to the caller: AcceptedRelease hashes them,
  // and a later AcceptedTargets parses them anew.
  FTargetsBytes = bytes;
  FAcceptedTargets.reset();
  FTargetsChecked = false;
  return targets;
}

}  // namespace tuf
