/*
 * Creates, renews and rotates the signed metadata of a master. The root names the keys of each
 * role; the timestamp lists the snapshot, the snapshot lists the targets, and the targets list the
 * files. Publish and Rotate sign a release through SignRelease, which rebuilds those three
 * documents and, like Timestamp, finishes in SignTimestamp. Versions and the current root are read
 * from the folder on each call, so a new document's version follows what lies there. Init has to
 * come first, as the other operations need a root.
 */
#include "programs/ksrelease/ReleaseRepository.h"

#include <fmt/format.h>

#include <set>

#include "common/delta/ReleasePatches.h"
#include "common/tuf/CanonicalJson.h"
#include "common/tuf/MasterFiles.h"
#include "common/tuf/MetadataFetcher.h"
#include "common/tuf/TufError.h"
#include "platform/DurableFiles.h"
#include "platform/FileChanges.h"
#include "platform/FilePaths.h"
#include "platform/FileQueries.h"
#include "platform/FileStreams.h"
#include "programs/ksrelease/ReleaseHistory.h"
#include "programs/ksrelease/ReleasePatchMaker.h"

namespace ksrelease {
namespace {

// The signers of both lists, each key once.
std::vector<const tuf::Ed25519PrivateKey*> Union(
    std::vector<const tuf::Ed25519PrivateKey*> first,
    const std::vector<const tuf::Ed25519PrivateKey*>& second) {
  // Compared by public key and not by pointer, because the two lists may come from different rings
  // that each loaded the same key.
  std::set<std::string> seen;
  for (const tuf::Ed25519PrivateKey* key : first) seen.insert(key->PublicHex());
  for (const tuf::Ed25519PrivateKey* key : second)
    if (seen.insert(key->PublicHex()).second) first.push_back(key);
  return first;
}

tuf::MetaFileInfo ListingOf(const std::string& bytes, uint64_t version) {
  // Length and digest are of the exact bytes given, so those same bytes must be what is written.
  return tuf::MetaFileInfo{version, bytes.size(), tuf::Sha256Hex(bytes)};
}

}  // namespace

ReleaseRepository::ReleaseRepository(std::string master, int64_t now, Lifetimes lifetimes)
    : FMaster(std::move(master)),
      FFolder(platform::JoinPath(FMaster, tuf::kMetadataFolderName)),
      FNow(now),
      FLifetimes(lifetimes) {}

std::string ReleaseRepository::Expires(int64_t days) const {
  // A day has 86400 seconds: 7 days add 604800 to the moment given at construction.
  return tuf::FormatExpires(FNow + days * 86400);
}

template <typename Metadata>
std::optional<Metadata> ReleaseRepository::Read(const std::string& name,
                                                Metadata (*parse)(const std::string&,
                                                                  const nlohmann::json&)) const {
  const std::string path = platform::JoinPath(FFolder, name);
  // An absent file is an answer and not an error; the caller decides what it means.
  if (!platform::FileExists(path)) return std::nullopt;
  return parse(name, tuf::ParseEnvelope(name, platform::ReadWholeFile(path)).signedPart);
}

void ReleaseRepository::Write(const std::string& name, const std::string& bytes) const {
  platform::WriteFileAtomically(platform::JoinPath(FFolder, name), bytes);
}

tuf::RootMetadata ReleaseRepository::LatestRoot() const {
  std::optional<tuf::RootMetadata> latest;
  // Root versions must be without gaps: with 1, 2 and 4 present, the walk stops at 3 and returns
  // 2.
  for (uint64_t version = 1;; ++version) {
    auto root = Read(tuf::RootFileName(version), &tuf::ParseRoot);
    if (!root) break;
    latest = std::move(root);
  }
  if (!latest)
    throw tuf::ETufError(platform::JoinPath(FFolder, tuf::RootFileName(1)), tuf::TufCheck::Missing,
                         "корня нет: сначала ksrelease init");
  return *latest;
}

void ReleaseRepository::Init(const std::string& keyFolder, uint64_t rootKeys, uint64_t threshold) {
  if (platform::FileExists(platform::JoinPath(FFolder, tuf::RootFileName(1))))
    throw tuf::ETufError(platform::JoinPath(FFolder, tuf::RootFileName(1)), tuf::TufCheck::Format,
                         "корень уже есть: новые ключи даёт ksrelease rotate");
  // Checked before any key is made, so a refused call leaves no key files behind.
  if (rootKeys == 0 || threshold == 0 || threshold > rootKeys)
    throw tuf::ETufError("", tuf::TufCheck::Format,
                         fmt::format("порог {} из {} ключей невозможен", threshold, rootKeys));
  tuf::RootMetadata root;
  root.version = 1;
  root.expires = Expires(FLifetimes.rootDays);
  for (uint64_t i = 0; i < rootKeys; ++i) {
    tuf::PublicKey key = CreateKey(keyFolder, "root");
    root.keys[key.KeyId()] = key;
    root.roles["root"].keyids.push_back(key.KeyId());
  }
  root.roles["root"].threshold = threshold;
  for (const char* role : {"targets", "snapshot", "timestamp"}) {
    tuf::PublicKey key = CreateKey(keyFolder, role);
    root.keys[key.KeyId()] = key;
    root.roles[role] = tuf::RoleKeys{{key.KeyId()}, 1};
  }
  platform::CreateDirectories(FFolder);
  // Built only now, as a ring sees just the files present when it is made. With 3 root keys and a
  // threshold of 2, six new key files exist and two of them sign.
  KeyRing keys({keyFolder});
  Write(tuf::RootFileName(1),
        tuf::SignDocument(tuf::ToJson(root), keys.SignersOf(root, "root", tuf::RootFileName(1))));
}

void ReleaseRepository::SignTimestamp(const tuf::RootMetadata& root, const KeyRing& keys,
                                      const std::string& snapshotBytes, uint64_t snapshotVersion) {
  tuf::TimestampMetadata timestamp;
  if (auto old = Read(tuf::kTimestampFile, &tuf::ParseTimestamp))
    timestamp.version = old->version + 1;
  timestamp.expires = Expires(FLifetimes.timestampDays);
  timestamp.snapshot = ListingOf(snapshotBytes, snapshotVersion);
  Write(tuf::kTimestampFile,
        tuf::SignDocument(tuf::ToJson(timestamp),
                          keys.SignersOf(root, "timestamp", tuf::kTimestampFile)));
}

void ReleaseRepository::SignRelease(const tuf::RootMetadata& root, const KeyRing& keys,
                                    tuf::TargetsMetadata targets) {
  // Every signer is found before anything is written: a missing key leaves
  // the release as it was.
  auto targetsSigners = keys.SignersOf(root, "targets", tuf::kTargetsFile);
  auto snapshotSigners = keys.SignersOf(root, "snapshot", tuf::kSnapshotFile);
  // Called only for its exception; SignTimestamp looks the signers up again.
  keys.SignersOf(root, "timestamp", tuf::kTimestampFile);

  // When targets exist already, their version decides, whatever version came in; so Rotate can
  // pass the targets it has just read.
  if (auto old = Read(tuf::kTargetsFile, &tuf::ParseTargets)) targets.version = old->version + 1;
  targets.expires = Expires(FLifetimes.targetsDays);
  // Signed in memory first, because the snapshot needs the length and digest of the final text,
  // and the timestamp needs those of the snapshot.
  const std::string targetsBytes = tuf::SignDocument(tuf::ToJson(targets), targetsSigners);

  tuf::SnapshotMetadata snapshot;
  if (auto old = Read(tuf::kSnapshotFile, &tuf::ParseSnapshot)) snapshot.version = old->version + 1;
  snapshot.expires = Expires(FLifetimes.snapshotDays);
  snapshot.meta[tuf::kTargetsFile] = ListingOf(targetsBytes, targets.version);
  const std::string snapshotBytes = tuf::SignDocument(tuf::ToJson(snapshot), snapshotSigners);

  // Written from the bottom up: the timestamp goes last, so that the snapshot it lists is already
  // on disk.
  Write(tuf::kTargetsFile, targetsBytes);
  Write(tuf::kSnapshotFile, snapshotBytes);
  SignTimestamp(root, keys, snapshotBytes, snapshot.version);
}

ReleaseRepository::Published ReleaseRepository::Publish(const KeyRing& keys,
                                                        const PatchSettings& settings) {
  const tuf::RootMetadata root = LatestRoot();
  const std::vector<tuf::MasterFile> files = tuf::DigestMasterFiles(FMaster);
  ReleaseHistory history(settings.historyFolder, settings.keepReleases);
  ReleasePatches patches;
  // With 0 the result stays empty, so no patches are listed and RemoveOtherPatches below clears
  // the old ones.
  if (settings.keepReleases > 0)
    patches = MakeReleasePatches(FMaster, files, history, settings.level);
  tuf::TargetsMetadata targets;
  for (const tuf::MasterFile& file : files) {
    tuf::TargetFile target;
    target.length = file.length;
    target.sha256 = file.sha256;
    target.custom = nlohmann::json{{"mode", tuf::ModeText(file.mode)}};
    if (auto listed = patches.patchesOf.find(file.path); listed != patches.patchesOf.end())
      delta::SetPatches(target, listed->second);
    targets.targets[file.path] = std::move(target);
  }
  std::set<std::string> patchPaths;
  for (const auto& [path, target] : patches.targets) {
    targets.targets[path] = target;
    patchPaths.insert(path);
  }
  SignRelease(root, keys, std::move(targets));
  // Waits for the signing, because until then the targets in force still name the old patches.
  RemoveOtherPatches(FMaster, patchPaths);
  // Recorded only once signed, so a publish that fails to sign adds nothing to the history and
  // pushes out no older release.
  history.Record(FMaster, files);
  return Published{files.size(), patches.targets.size(), patches.bytes};
}

void ReleaseRepository::Timestamp(const KeyRing& keys) {
  const tuf::RootMetadata root = LatestRoot();
  const std::string path = platform::JoinPath(FFolder, tuf::kSnapshotFile);
  if (!platform::FileExists(path))
    throw tuf::ETufError(path, tuf::TufCheck::Missing, "выпуска нет: сначала ksrelease publish");
  // Read once and used both for the version and for the listing, so that the digest fits the bytes
  // parsed.
  const std::string bytes = platform::ReadWholeFile(path);
  const tuf::SnapshotMetadata snapshot = tuf::ParseSnapshot(
      tuf::kSnapshotFile, tuf::ParseEnvelope(tuf::kSnapshotFile, bytes).signedPart);
  SignTimestamp(root, keys, bytes, snapshot.version);
}

uint64_t ReleaseRepository::Rotate(const std::vector<std::string>& keyFolders,
                                   const std::string& keyFolder,
                                   const std::vector<std::string>& roles, uint64_t rootKeys,
                                   uint64_t threshold) {
  const tuf::RootMetadata old = LatestRoot();
  tuf::RootMetadata root = old;
  root.version = old.version + 1;
  root.expires = Expires(FLifetimes.rootDays);
  const KeyRing keys(keyFolders);
  // Found before any new key is made. They point into `keys`, which therefore has to live until
  // the root is signed.
  const auto oldSigners = keys.SignersOf(old, "root", tuf::RootFileName(root.version));
  for (const std::string& role : roles) {
    if (!root.roles.count(role))
      throw tuf::ETufError("", tuf::TufCheck::Format, "нет роли " + role);
    // Other roles get one key and a threshold of 1, whatever the root counts are.
    const uint64_t count = role == "root" ? rootKeys : 1;
    const uint64_t needed = role == "root" ? threshold : 1;
    if (count == 0 || needed == 0 || needed > count)
      throw tuf::ETufError("", tuf::TufCheck::Format,
                           fmt::format("порог {} из {} ключей невозможен", needed, count));
    tuf::RoleKeys fresh{{}, needed};
    for (uint64_t i = 0; i < count; ++i) {
      tuf::PublicKey key = CreateKey(keyFolder, role);
      root.keys[key.KeyId()] = key;
      fresh.keyids.push_back(key.KeyId());
    }
    root.roles[role] = fresh;
  }
  // Keys no role uses any more leave the root.
  std::set<std::string> used;
  for (const auto& [role, entry] : root.roles)
    used.insert(entry.keyids.begin(), entry.keyids.end());
  // A key shared by several roles stays while one of them names it; erase returns the next
  // iterator.
  for (auto key = root.keys.begin(); key != root.keys.end();)
    key = used.count(key->first) ? std::next(key) : root.keys.erase(key);

  std::vector<std::string> allFolders = keyFolders;
  allFolders.push_back(keyFolder);
  const KeyRing withNew(allFolders);
  const std::string name = tuf::RootFileName(root.version);
  // A TUF client holding the old root accepts the next one only when it is signed by the threshold
  // of both the old and the new root keys. Replacing all keys of a 2-of-3 root by another 2-of-3
  // gives four signatures; a key found in both lists signs once.
  const std::string bytes = tuf::SignDocument(
      tuf::ToJson(root), Union(oldSigners, withNew.SignersOf(root, "root", name)));
  Write(name, bytes);
  // The release keeps its file list but gets new versions, expiry dates and signatures under the
  // new root. Without targets there is no release to sign, and the root alone is written.
  if (auto targets = Read(tuf::kTargetsFile, &tuf::ParseTargets))
    SignRelease(root, withNew, std::move(*targets));
  return root.version;
}

}  // namespace ksrelease
