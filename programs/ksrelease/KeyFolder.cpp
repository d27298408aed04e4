/*
 * Loads private signing keys from folders, picks the ones a root names for a role, and makes new
 * ones. A ring reads its folders once, when it is built, so a key that CreateKey writes later is
 * found only by a ring built after it. Root and ring meet by key id, computed from the public half
 * and not from the file name.
 */
#include "programs/ksrelease/KeyFolder.h"

#include <fmt/format.h>

#include "common/tuf/TufError.h"
#include "platform/DurableFiles.h"
#include "platform/FileChanges.h"
#include "platform/FilePaths.h"
#include "platform/FileQueries.h"
#include "platform/FileStreams.h"

namespace ksrelease {

KeyRing::KeyRing(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    for (const platform::DirectoryEntry& entry : platform::ListDirectory(folder)) {
      if (entry.isDirectory || platform::ExtractFileExt(entry.name) != ".pem") continue;
      const std::string path = platform::JoinPath(folder, entry.name);
      // The lambda lets the key be initialised straight from the try block; a parse failure is
      // thrown again with the file's path.
      tuf::Ed25519PrivateKey key = [&] {
        try {
          return tuf::Ed25519PrivateKey::FromPem(platform::ReadWholeFile(path));
        } catch (const tuf::ETufError&) {
          throw tuf::ETufError(path, tuf::TufCheck::Format, "это не закрытый ключ ed25519 в PEM");
        }
      }();
      const std::string keyid = tuf::PublicKey{key.PublicHex()}.KeyId();
      // A key met again in another folder is dropped: emplace keeps the first.
      FKeys.emplace(keyid, std::move(key));
    }
  }
}

std::vector<const tuf::Ed25519PrivateKey*> KeyRing::SignersOf(const tuf::RootMetadata& root,
                                                              const std::string& role,
                                                              const std::string& document) const {
  const tuf::RoleKeys& keys = root.roles.at(role);
  // These point into FKeys, so the ring must outlive them.
  std::vector<const tuf::Ed25519PrivateKey*> signers;
  for (const std::string& keyid : keys.keyids) {
    auto found = FKeys.find(keyid);
    if (found != FKeys.end()) signers.push_back(&found->second);
    // With three key ids and a threshold of 2, the loop stops at the second key held.
    if (signers.size() == keys.threshold) break;
  }
  if (signers.size() < keys.threshold)
    throw tuf::ETufError(document, tuf::TufCheck::Signature,
                         fmt::format("ключей роли {} в данных папках {} из {} нужных", role,
                                     signers.size(), keys.threshold));
  return signers;
}

tuf::PublicKey CreateKey(const std::string& folder, const std::string& role) {
  platform::CreatePrivateDirectory(folder);
  tuf::Ed25519PrivateKey key = tuf::Ed25519PrivateKey::Generate();
  tuf::PublicKey publicKey{key.PublicHex()};
  const std::string path =
      platform::JoinPath(folder, role + "-" + publicKey.KeyId().substr(0, 16) + ".pem");
  platform::WriteFileAtomically(path, key.ToPem(), platform::FileAccess::OwnerOnly);
  return publicKey;
}

}  // namespace ksrelease
