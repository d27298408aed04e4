#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/tuf/Crypto.h"
#include "common/tuf/Metadata.h"
#include "common/tuf/MetadataFetcher.h"

// A release repository held in memory for the workflow tests: keys of every
// role, the documents it serves by name, and the means to sign any version
// of any document (well or badly) as a test needs.
namespace tuf_test {

// Expiry dates around the clock the tests set.
extern const char* const kFuture;  // well after kNow
extern const char* const kPast;    // before kNow
int64_t Now();                     // the tests' clock (seconds, UTC)

// Serves documents from a map; counts what was asked for.
class MapFetcher : public tuf::IMetadataFetcher {
 public:
  std::map<std::string, std::string> documents;
  std::vector<std::string> fetched;
  std::string Fetch(const std::string& name, uint64_t maxLength) override;
};

class TestRepository {
 public:
  // A root of version 1: `rootKeys` root keys of which `rootThreshold` must
  // sign, one key for each other role. Serves "1.root.json".
  TestRepository(size_t rootKeys = 1, uint64_t rootThreshold = 1);

  tuf::RootMetadata root;
  std::map<std::string, std::vector<tuf::Ed25519PrivateKey>> keys;     // role -> keys
  std::map<std::string, std::vector<tuf::Ed25519PrivateKey>> retired;  // replaced keys
  MapFetcher fetcher;

  // The bytes of the first root (what a workstation trusts).
  std::string TrustedRoot() const { return FFirstRoot; }

  // Signs `document` with the first `count` keys of `role` (all by default).
  std::string Sign(const nlohmann::json& document, const std::string& role,
                   size_t count = SIZE_MAX) const;

  // Makes a new key of `role`, added to the root's keys and to the role.
  // With `replace` the role's old keys leave it (and go to `retired`).
  void NewKey(const std::string& role, bool replace);
  // Serves root.version + 1, signed by `oldSigners` of the old root keys
  // and all keys of the new root, and makes it the present root.
  void PublishRoot(const std::vector<const tuf::Ed25519PrivateKey*>& oldSigners);

  // The release's documents at these versions, listing each other in full
  // (versions, lengths, hashes), with the given expiry dates, served.
  struct Release {
    uint64_t targets = 1, snapshot = 1, timestamp = 1;
    std::string targetsExpires = kFuture, snapshotExpires = kFuture, timestampExpires = kFuture;
    std::map<std::string, tuf::TargetFile> files;
    bool listHashes = true;  // lengths and hashes of the listed documents
  };
  void Publish(const Release& release);
  static tuf::TargetFile File(const std::string& content, const char* mode = "0644");

 private:
  std::string FFirstRoot;
};

}  // namespace tuf_test
