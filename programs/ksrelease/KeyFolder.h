#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/tuf/Crypto.h"
#include "common/tuf/Metadata.h"

// The publisher's private keys: one PEM file per key, named after its role
// and key id ("root-1a2b3c4d5e6f7a8b.pem"), mode 0600 in a folder of mode
// 0700, so that each key is readable by its owner alone. Several folders
// (one per owner of a root key) may be given together.
namespace ksrelease {

class KeyRing {
 public:
  // Reads every "*.pem" of each folder. Throws when a folder or key cannot
  // be read.
  explicit KeyRing(const std::vector<std::string>& folders);

  // The keys of `role` in `root` held here, at most its threshold unless
  // `all`. Throws ETufError (Signature) naming `document` when fewer than
  // the threshold are held.
  std::vector<const tuf::Ed25519PrivateKey*> SignersOf(const tuf::RootMetadata& root,
                                                       const std::string& role,
                                                       const std::string& document) const;

 private:
  std::map<std::string, tuf::Ed25519PrivateKey> FKeys;  // key id -> key
};

// Makes a new key of `role` in `folder` (created 0700 when missing) and
// returns its public key.
tuf::PublicKey CreateKey(const std::string& folder, const std::string& role);

}  // namespace ksrelease
