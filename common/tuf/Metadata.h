#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/tuf/Crypto.h"

// The four documents of a signed release, in TUF's metadata format
// (TUF 1.0.x, without delegations): root, timestamp, snapshot and
// targets. Each is a signed envelope {"signatures": [...], "signed": {...}};
// signatures are ed25519 over the canonical JSON of "signed". Parsing keeps
// the fields this format defines and refuses a document that lacks one or
// holds one of the wrong kind (ETufError, Format, naming the document).
// Plain values; any thread.
namespace tuf {

// The TUF version the documents say they follow.
extern const char* const kSpecVersion;  // "1.0.31"

// The file names of the metadata folder.
extern const char* const kTimestampFile;     // "timestamp.json"
extern const char* const kSnapshotFile;      // "snapshot.json"
extern const char* const kTargetsFile;       // "targets.json"
std::string RootFileName(uint64_t version);  // "N.root.json"

// A public key as the documents carry it: ed25519 only.
struct PublicKey {
  std::string publicHex;  // 32 raw bytes as hex
  nlohmann::json ToJson() const;
  // The key id: the SHA-256 of the key object's canonical JSON.
  std::string KeyId() const;
};

// The keys of one role and how many of them must sign.
struct RoleKeys {
  std::vector<std::string> keyids;
  uint64_t threshold = 1;
};

// The fields every role's document has.
struct CommonFields {
  std::string type;  // "root", "timestamp", "snapshot", "targets"
  std::string specVersion = kSpecVersion;
  uint64_t version = 1;
  std::string expires;  // "YYYY-MM-DDTHH:MM:SSZ"
};

struct RootMetadata : CommonFields {
  bool consistentSnapshot = false;
  std::map<std::string, PublicKey> keys;  // key id -> key
  std::map<std::string, RoleKeys> roles;  // role name -> its keys
  RootMetadata() { type = "root"; }
};

// A document another one lists: its version, and where given its length and
// SHA-256.
struct MetaFileInfo {
  uint64_t version = 1;
  std::optional<uint64_t> length;
  std::optional<std::string> sha256;
};

struct TimestampMetadata : CommonFields {
  MetaFileInfo snapshot;  // meta["snapshot.json"]
  TimestampMetadata() { type = "timestamp"; }
};

struct SnapshotMetadata : CommonFields {
  std::map<std::string, MetaFileInfo> meta;  // "targets.json" -> its listing
  SnapshotMetadata() { type = "snapshot"; }
};

// One file of a release.
struct TargetFile {
  uint64_t length = 0;
  std::string sha256;
  nlohmann::json custom = nlohmann::json::object();  // {"mode": "0755"} and whatever else
  // The permission bits that custom.mode gives ("0755", octal), if any.
  std::optional<uint32_t> Mode() const;
};

struct TargetsMetadata : CommonFields {
  std::map<std::string, TargetFile> targets;  // path relative to the master, '/' between folders
  TargetsMetadata() { type = "targets"; }
};

// One signature of an envelope.
struct Signature {
  std::string keyid;
  std::string sig;  // hex
};

// A document as read: its signed part parsed, and its canonical form, over
// which the signatures are checked (exactly what was signed).
struct Envelope {
  nlohmann::json signedPart;
  std::string canonical;
  std::vector<Signature> signatures;
};

// Parses an envelope from its bytes. `name` names the document in errors.
Envelope ParseEnvelope(const std::string& name, const std::string& bytes);

// The signed part of each role from JSON; `name` names the document in
// errors. Each refuses a document of another "_type" or an unknown major
// spec_version.
RootMetadata ParseRoot(const std::string& name, const nlohmann::json& signedPart);
TimestampMetadata ParseTimestamp(const std::string& name, const nlohmann::json& signedPart);
SnapshotMetadata ParseSnapshot(const std::string& name, const nlohmann::json& signedPart);
TargetsMetadata ParseTargets(const std::string& name, const nlohmann::json& signedPart);

// The signed part of each role as JSON.
nlohmann::json ToJson(const RootMetadata& root);
nlohmann::json ToJson(const TimestampMetadata& timestamp);
nlohmann::json ToJson(const SnapshotMetadata& snapshot);
nlohmann::json ToJson(const TargetsMetadata& targets);

// The signed document: the envelope with one signature by each key, as
// indented JSON text (a reader takes the canonical form of "signed" again).
std::string SignDocument(const nlohmann::json& signedPart,
                         const std::vector<const Ed25519PrivateKey*>& keys);

// How many distinct keys of `role` (as `root` lists them) signed the
// envelope validly. `unknownKeyIds` receives the key ids of signatures by
// keys the role does not have.
uint64_t CountValidSignatures(const Envelope& envelope, const RootMetadata& root,
                              const std::string& role, std::vector<std::string>* unknownKeyIds);

// Throws ETufError (Signature) naming `name` unless the threshold of `role`
// in `root` signed the envelope.
void RequireThreshold(const std::string& name, const Envelope& envelope, const RootMetadata& root,
                      const std::string& role);

// Seconds since the Unix epoch (UTC) of an expiry text "YYYY-MM-DDTHH:MM:SSZ",
// and back. Parsing throws ETufError (Format) naming `name`.
int64_t ParseExpires(const std::string& name, const std::string& text);
std::string FormatExpires(int64_t unixSeconds);

}  // namespace tuf
