#include "tests/tuf/TufTestRepository.h"

#include <algorithm>

#include "common/tuf/CanonicalJson.h"

namespace tuf_test {

const char* const kFuture = "2030-01-01T00:00:00Z";
const char* const kPast = "2026-12-31T00:00:00Z";
int64_t Now() { return tuf::ParseExpires("", "2027-06-01T12:00:00Z"); }

std::string MapFetcher::Fetch(const std::string& name, uint64_t maxLength) {
  fetched.push_back(name);
  auto found = documents.find(name);
  if (found == documents.end()) throw tuf::EMetadataNotFound(name);
  return found->second.substr(0, maxLength + 1);
}

TestRepository::TestRepository(size_t rootKeys, uint64_t rootThreshold) {
  root.version = 1;
  root.expires = kFuture;
  for (const char* role : {"root", "timestamp", "snapshot", "targets"}) {
    root.roles[role].threshold = std::string(role) == "root" ? rootThreshold : 1;
    for (size_t i = 0; i < (std::string(role) == "root" ? rootKeys : 1); ++i) NewKey(role, false);
  }
  FFirstRoot = Sign(tuf::ToJson(root), "root");
  fetcher.documents[tuf::RootFileName(1)] = FFirstRoot;
}

std::string TestRepository::Sign(const nlohmann::json& document, const std::string& role,
                                 size_t count) const {
  std::vector<const tuf::Ed25519PrivateKey*> signers;
  for (const tuf::Ed25519PrivateKey& key : keys.at(role))
    if (signers.size() < count) signers.push_back(&key);
  return tuf::SignDocument(document, signers);
}

void TestRepository::NewKey(const std::string& role, bool replace) {
  if (replace) {
    for (tuf::Ed25519PrivateKey& key : keys[role]) retired[role].push_back(std::move(key));
    keys[role].clear();
    root.roles[role].keyids.clear();
  }
  keys[role].push_back(tuf::Ed25519PrivateKey::Generate());
  tuf::PublicKey key{keys[role].back().PublicHex()};
  root.keys[key.KeyId()] = key;
  root.roles[role].keyids.push_back(key.KeyId());
}

void TestRepository::PublishRoot(const std::vector<const tuf::Ed25519PrivateKey*>& oldSigners) {
  ++root.version;
  std::vector<const tuf::Ed25519PrivateKey*> signers = oldSigners;
  for (const tuf::Ed25519PrivateKey& key : keys.at("root"))
    if (std::find(signers.begin(), signers.end(), &key) == signers.end()) signers.push_back(&key);
  fetcher.documents[tuf::RootFileName(root.version)] =
      tuf::SignDocument(tuf::ToJson(root), signers);
}

void TestRepository::Publish(const Release& release) {
  tuf::TargetsMetadata targets;
  targets.version = release.targets;
  targets.expires = release.targetsExpires;
  targets.targets = release.files;
  const std::string targetsBytes = Sign(tuf::ToJson(targets), "targets");

  tuf::SnapshotMetadata snapshot;
  snapshot.version = release.snapshot;
  snapshot.expires = release.snapshotExpires;
  snapshot.meta[tuf::kTargetsFile] =
      tuf::MetaFileInfo{release.targets, targetsBytes.size(), tuf::Sha256Hex(targetsBytes)};
  if (!release.listHashes) snapshot.meta[tuf::kTargetsFile] = tuf::MetaFileInfo{release.targets};
  const std::string snapshotBytes = Sign(tuf::ToJson(snapshot), "snapshot");

  tuf::TimestampMetadata timestamp;
  timestamp.version = release.timestamp;
  timestamp.expires = release.timestampExpires;
  timestamp.snapshot =
      tuf::MetaFileInfo{release.snapshot, snapshotBytes.size(), tuf::Sha256Hex(snapshotBytes)};
  if (!release.listHashes) timestamp.snapshot = tuf::MetaFileInfo{release.snapshot};

  fetcher.documents[tuf::kTargetsFile] = targetsBytes;
  fetcher.documents[tuf::kSnapshotFile] = snapshotBytes;
  fetcher.documents[tuf::kTimestampFile] = Sign(tuf::ToJson(timestamp), "timestamp");
}

tuf::TargetFile TestRepository::File(const std::string& content, const char* mode) {
  tuf::TargetFile file;
  file.length = content.size();
  file.sha256 = tuf::Sha256Hex(content);
  file.custom = nlohmann::json{{"mode", mode}};
  return file;
}

}  // namespace tuf_test
