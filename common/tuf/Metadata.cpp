/*
 * Converts release metadata between JSON text and typed structures, and decides whether a document
 * carries enough signatures. For reading, ParseEnvelope separates signatures from the signed part
 * and keeps its canonical text, RequireThreshold checks that text against a root's keys, and the
 * Parse function of the role turns the signed part into a structure. These steps do not call one
 * another, so a parsed structure alone does not prove that its signatures were checked. For
 * writing, ToJson builds the signed part and SignDocument signs it. Expiry times are checked here
 * for form only, not against the clock.
 */
#include "common/tuf/Metadata.h"

#include <fmt/format.h>

#include <cstdio>
#include <set>

#include "common/tuf/CanonicalJson.h"
#include "common/tuf/TufError.h"

namespace tuf {

const char* const kSpecVersion = "1.0.31";
const char* const kTimestampFile = "timestamp.json";
const char* const kSnapshotFile = "snapshot.json";
const char* const kTargetsFile = "targets.json";

std::string RootFileName(uint64_t version) { return std::to_string(version) + ".root.json"; }

namespace {

using nlohmann::json;

[[noreturn]] void Malformed(const std::string& name, const std::string& what) {
  throw ETufError(name, TufCheck::Format, "документ неверного вида (" + what + ")");
}

// Returns a reference into object rather than a copy, so the result is valid only while the
// caller's JSON lives unchanged. The object test comes first because the value may be of another
// type in a malformed document.
const json& Field(const std::string& name, const json& object, const char* key) {
  if (!object.is_object()) Malformed(name, "ожидался объект");
  auto found = object.find(key);
  if (found == object.end()) Malformed(name, std::string("нет поля ") + key);
  return *found;
}

const json& ObjectField(const std::string& name, const json& object, const char* key) {
  const json& value = Field(name, object, key);
  if (!value.is_object()) Malformed(name, std::string(key) + " не объект");
  return value;
}

std::string StringField(const std::string& name, const json& object, const char* key) {
  const json& value = Field(name, object, key);
  if (!value.is_string()) Malformed(name, std::string(key) + " не строка");
  return value.get<std::string>();
}

uint64_t CountField(const std::string& name, const json& object, const char* key) {
  const json& value = Field(name, object, key);
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  // The parser stores non-negative integers as unsigned, but JSON built in code from signed values
  // arrives here. Negative numbers, fractions and numbers too large for 64 bits, which the parser
  // keeps as floating point, fall through to the error.
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return value.get<uint64_t>();
  Malformed(name, std::string(key) + " не целое неотрицательное число");
}

void ParseCommon(const std::string& name, const json& signedPart, const char* type,
                 CommonFields& fields) {
  fields.type = StringField(name, signedPart, "_type");
  // Compared with the type the caller expects, so a correctly signed document of one role cannot
  // be read as another's.
  if (fields.type != type) Malformed(name, "_type " + fields.type + " вместо " + type);
  fields.specVersion = StringField(name, signedPart, "spec_version");
  // rfind with position 0 is a prefix test: "1.0.31" passes, "10.0" and "2.0" do not.
  if (fields.specVersion.rfind("1.", 0) != 0)
    Malformed(name, "spec_version " + fields.specVersion + " не поддерживается");
  fields.version = CountField(name, signedPart, "version");
  if (fields.version == 0) Malformed(name, "version 0");
  fields.expires = StringField(name, signedPart, "expires");
  // Called only for its check; the result is dropped and the text kept, so expires in a parsed
  // structure is known to be convertible later.
  ParseExpires(name, fields.expires);
}

json CommonJson(const CommonFields& fields) {
  return json{{"_type", fields.type},
              {"spec_version", fields.specVersion},
              {"version", fields.version},
              {"expires", fields.expires}};
}

MetaFileInfo ParseMetaFile(const std::string& name, const json& value) {
  if (!value.is_object()) Malformed(name, "meta не объект");
  MetaFileInfo info;
  info.version = CountField(name, value, "version");
  // length and sha256 stay unset when absent, which is different from zero or empty. A hashes
  // object without sha256 is accepted and leaves the hash unset.
  if (value.contains("length")) info.length = CountField(name, value, "length");
  if (value.contains("hashes")) {
    const json& hashes = ObjectField(name, value, "hashes");
    if (hashes.contains("sha256")) info.sha256 = StringField(name, hashes, "sha256");
  }
  return info;
}

json MetaFileJson(const MetaFileInfo& info) {
  json value{{"version", info.version}};
  // Unset values are left out rather than written as null, which ParseMetaFile would refuse.
  if (info.length) value["length"] = *info.length;
  if (info.sha256) value["hashes"] = json{{"sha256", *info.sha256}};
  return value;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian), and back.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  // Counts years from March, so that the leap day falls at the very end; January and February
  // belong to the year before. For 1970-01-01 the year becomes 1969, era 4 and yearOfEra 369,
  // dayOfYear is 306, dayOfEra 135080, and 4 * 146097 + 135080 - 719468 = 0.
  year -= month <= 2;
  // Shifts negative years before dividing because C++ division rounds towards zero, while eras of
  // 400 years must round down.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  // March counts as month 0 and February as 11. The -3 is converted to unsigned and wraps, which
  // still gives the right small sum.
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
  // Undoes DaysFromCivil step by step. Day 0 gives era 4 and dayOfYear 306, so shifted is 1532 /
  // 153 = 10, day 306 - 306 + 1 = 1 and month 10 - 9 = 1; the year goes from 1969 back to 1970
  // because the month is at most 2.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
  // The corrections take out the leap days before dividing by 365; without them the last days of a
  // long span would be counted into the next year.
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned shifted = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  month = shifted < 10 ? shifted + 3 : shifted - 9;
  year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2);
}

}  // namespace

json PublicKey::ToJson() const {
  // KeyId hashes the canonical form of this object, so adding, renaming or changing a member
  // changes the id of each key and breaks its match with ids in existing documents.
  return json{{"keytype", "ed25519"}, {"scheme", "ed25519"}, {"keyval", {{"public", publicHex}}}};
}

std::string PublicKey::KeyId() const { return Sha256Hex(CanonicalJson(ToJson())); }

std::optional<uint32_t> TargetFile::Mode() const {
  auto found = custom.find("mode");
  if (found == custom.end() || !found->is_string()) return std::nullopt;
  const std::string text = found->get<std::string>();
  // At most four octal digits, so the result cannot exceed 07777. "0755" runs through 0, 7, 61 and
  // 493; a missing, non-text or malformed mode gives no value instead of an error.
  if (text.empty() || text.size() > 4) return std::nullopt;
  uint32_t mode = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return std::nullopt;
    mode = mode * 8 + static_cast<uint32_t>(c - '0');
  }
  return mode;
}

Envelope ParseEnvelope(const std::string& name, const std::string& bytes) {
  // Parsing with exceptions off returns a discarded value on bad syntax, which becomes the same
  // kind of error as other malformed documents.
  json document = json::parse(bytes, nullptr, false);
  if (document.is_discarded()) Malformed(name, "не JSON");
  Envelope envelope;
  // Called for its check alone: it ensures that "signed" exists and is an object before it is
  // moved out below.
  ObjectField(name, document, "signed");
  const json& signatures = Field(name, document, "signatures");
  if (!signatures.is_array()) Malformed(name, "signatures не массив");
  for (const json& item : signatures) {
    envelope.signatures.push_back(
        Signature{StringField(name, item, "keyid"), StringField(name, item, "sig")});
  }
  // The canonical form refuses numbers with a fraction: such a document was
  // never signed by us or by any tool of this format.
  // Moved, not copied: a release's targets hold thousands of entries.
  envelope.signedPart = std::move(document["signed"]);
  // Made from the parsed value, not from the file's bytes, so indentation and key order in the
  // file do not affect the signatures. It is kept so that each check can use it without building
  // it again.
  try {
    envelope.canonical = CanonicalJson(envelope.signedPart);
  } catch (const ETufError&) {
    Malformed(name, "число с дробной частью");
  }
  return envelope;
}

RootMetadata ParseRoot(const std::string& name, const json& signedPart) {
  RootMetadata root;
  ParseCommon(name, signedPart, "root", root);
  const json& consistent = Field(name, signedPart, "consistent_snapshot");
  if (!consistent.is_boolean()) Malformed(name, "consistent_snapshot не логическое");
  root.consistentSnapshot = consistent.get<bool>();
  for (const auto& [keyid, key] : ObjectField(name, signedPart, "keys").items()) {
    std::string keytype = StringField(name, key, "keytype");
    std::string scheme = StringField(name, key, "scheme");
    const json& keyval = ObjectField(name, key, "keyval");
    // Keys of other kinds may stand in a root for other clients; this client
    // counts no signature of theirs.
    if (keytype != "ed25519" || scheme != "ed25519") continue;
    // The key text is not examined here; one that is not 32 bytes of hex simply never verifies a
    // signature.
    root.keys[keyid] = PublicKey{StringField(name, keyval, "public")};
  }
  const json& roles = ObjectField(name, signedPart, "roles");
  // These four roles must be present; other roles in the document are ignored and not kept.
  for (const char* role : {"root", "timestamp", "snapshot", "targets"}) {
    const json& entry = ObjectField(name, roles, role);
    RoleKeys keys;
    const json& keyids = Field(name, entry, "keyids");
    if (!keyids.is_array()) Malformed(name, "keyids не массив");
    for (const json& keyid : keyids) {
      if (!keyid.is_string()) Malformed(name, "keyid не строка");
      // An id may refer to a key skipped above; CountValidSignatures then finds no such key and
      // does not count its signature.
      keys.keyids.push_back(keyid.get<std::string>());
    }
    keys.threshold = CountField(name, entry, "threshold");
    // With a threshold of 0, RequireThreshold would accept a document without a single valid
    // signature.
    if (keys.threshold == 0) Malformed(name, std::string("порог 0 у роли ") + role);
    root.roles[role] = keys;
  }
  return root;
}

TimestampMetadata ParseTimestamp(const std::string& name, const json& signedPart) {
  TimestampMetadata timestamp;
  ParseCommon(name, signedPart, "timestamp", timestamp);
  timestamp.snapshot =
      ParseMetaFile(name, Field(name, ObjectField(name, signedPart, "meta"), kSnapshotFile));
  return timestamp;
}

SnapshotMetadata ParseSnapshot(const std::string& name, const json& signedPart) {
  SnapshotMetadata snapshot;
  ParseCommon(name, signedPart, "snapshot", snapshot);
  for (const auto& [file, info] : ObjectField(name, signedPart, "meta").items())
    snapshot.meta[file] = ParseMetaFile(name, info);
  return snapshot;
}

TargetsMetadata ParseTargets(const std::string& name, const json& signedPart) {
  TargetsMetadata targets;
  ParseCommon(name, signedPart, "targets", targets);
  for (const auto& [path, entry] : ObjectField(name, signedPart, "targets").items()) {
    TargetFile file;
    file.length = CountField(name, entry, "length");
    // The hash is required for a target, unlike in ParseMetaFile, where it may be absent.
    file.sha256 = StringField(name, ObjectField(name, entry, "hashes"), "sha256");
    if (entry.contains("custom")) file.custom = ObjectField(name, entry, "custom");
    targets.targets[path] = std::move(file);
  }
  return targets;
}

json ToJson(const RootMetadata& root) {
  json value = CommonJson(root);
  value["consistent_snapshot"] = root.consistentSnapshot;
  // Starts as an explicit object so that an empty map is written as {} and not null, which
  // ParseRoot would refuse. Keys of other kinds were skipped in parsing, so reading a root and
  // writing it again loses them.
  json keys = json::object();
  for (const auto& [keyid, key] : root.keys) keys[keyid] = key.ToJson();
  value["keys"] = keys;
  json roles = json::object();
  for (const auto& [role, entry] : root.roles)
    roles[role] = json{{"keyids", entry.keyids}, {"threshold", entry.threshold}};
  value["roles"] = roles;
  return value;
}

json ToJson(const TimestampMetadata& timestamp) {
  json value = CommonJson(timestamp);
  value["meta"] = json{{kSnapshotFile, MetaFileJson(timestamp.snapshot)}};
  return value;
}

json ToJson(const SnapshotMetadata& snapshot) {
  json value = CommonJson(snapshot);
  json meta = json::object();
  for (const auto& [file, info] : snapshot.meta) meta[file] = MetaFileJson(info);
  value["meta"] = meta;
  return value;
}

json ToJson(const TargetsMetadata& targets) {
  json value = CommonJson(targets);
  json files = json::object();
  for (const auto& [path, file] : targets.targets) {
    json entry{{"length", file.length}, {"hashes", {{"sha256", file.sha256}}}};
    // An empty custom is omitted, so a target without one comes out as it was read.
    if (!file.custom.empty()) entry["custom"] = file.custom;
    files[path] = entry;
  }
  value["targets"] = files;
  return value;
}

std::string SignDocument(const json& signedPart,
                         const std::vector<const Ed25519PrivateKey*>& keys) {
  // The signatures cover this text, while the returned document is written indented. That works
  // because ParseEnvelope rebuilds the canonical form before checking, so only the values of the
  // signed part have to survive.
  const std::string canonical = CanonicalJson(signedPart);
  json signatures = json::array();
  for (const Ed25519PrivateKey* key : keys) {
    // The key id is derived from the public key, so it matches a root only if the root lists the
    // key under that same id.
    signatures.push_back(
        json{{"keyid", PublicKey{key->PublicHex()}.KeyId()}, {"sig", key->SignHex(canonical)}});
  }
  return json{{"signatures", signatures}, {"signed", signedPart}}.dump(1) + "\n";
}

uint64_t CountValidSignatures(const Envelope& envelope, const RootMetadata& root,
                              const std::string& role, std::vector<std::string>* unknownKeyIds) {
  auto found = root.roles.find(role);
  // An unknown role counts as no valid signatures, and unknownKeyIds is left untouched.
  if (found == root.roles.end()) return 0;
  const std::set<std::string> roleKeys(found->second.keyids.begin(), found->second.keyids.end());
  const std::string& canonical = envelope.canonical;
  // Distinct keys, not distinct key ids: one key listed under two ids counts once.
  std::set<std::string> valid;
  for (const Signature& signature : envelope.signatures) {
    auto key = root.keys.find(signature.keyid);
    // A signature counts only if its id is listed for this role and the root holds the key itself.
    // Others are noted and skipped, so extra signatures never make a document fail.
    if (!roleKeys.count(signature.keyid) || key == root.keys.end()) {
      if (unknownKeyIds) unknownKeyIds->push_back(signature.keyid);
      continue;
    }
    // A wrong signature from a known key is skipped without being noted. Signatures by A, A and B,
    // all valid, give 2, since valid holds each public key once.
    if (VerifyEd25519(key->second.publicHex, canonical, signature.sig))
      valid.insert(key->second.publicHex);
  }
  return valid.size();
}

void RequireThreshold(const std::string& name, const Envelope& envelope, const RootMetadata& root,
                      const std::string& role) {
  std::vector<std::string> unknown;
  const uint64_t valid = CountValidSignatures(envelope, root, role, &unknown);
  // A role the root lacks gets threshold 1 while its count is 0, so the document is refused.
  const uint64_t threshold = root.roles.count(role) ? root.roles.at(role).threshold : 1;
  if (valid >= threshold) return;
  std::string detail =
      fmt::format("недостаточно действительных подписей ключей роли {} версии {} корня: {} из {}",
                  role, root.version, valid, threshold);
  // Only the first unknown id is named; it hints at a document signed with a key from outside the
  // role.
  if (!unknown.empty())
    detail += fmt::format("; подпись ключом {}, которого у роли нет", unknown.front());
  throw ETufError(name, TufCheck::Signature, detail);
}

int64_t ParseExpires(const std::string& name, const std::string& text) {
  int year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char tail = 0;
  // The length and the seven conversions work together: the seventh proves that a character
  // follows the seconds, and the fixed 20 characters leave no room for text after it. Without the
  // length test, shorter fields such as a one-digit month would pass.
  if (text.size() != 20 ||
      std::sscanf(text.c_str(), "%4d-%2u-%2uT%2u:%2u:%2u%c", &year, &month, &day, &hour, &minute,
                  &second, &tail) != 7 ||
      tail != 'Z' || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 60) {
    Malformed(name, "expires " + text + " не дата вида 2030-01-01T00:00:00Z");
  }
  // The day count is 64-bit, so the product cannot overflow for four-digit years.
  // "1970-01-02T00:00:01Z" gives 86401; second 60, allowed for leap seconds, becomes the first
  // second of the next minute.
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

std::string FormatExpires(int64_t unixSeconds) {
  int64_t days = unixSeconds / 86400, rest = unixSeconds % 86400;
  // Division rounds towards zero, so times before 1970 leave a negative rest. For -1, days 0 and
  // rest -1 become days -1 and rest 86399, which prints as 1969-12-31T23:59:59Z.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int64_t year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(days, year, month, day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, rest / 3600,
                     rest / 60 % 60, rest % 60);
}

}  // namespace tuf
