/*
 * Picks the place of the root that signed releases are checked against, and of the metadata
 * accepted under it. FindTrustedRoot chooses between the machine and user paths, and
 * InstallTrustedRoot puts a checked root at a path its caller gives.
 */
#include "common/tuf/TrustedRootPlace.h"

#include "common/tuf/Crypto.h"
#include "common/tuf/Metadata.h"
#include "platform/DurableFiles.h"
#include "platform/FileChanges.h"
#include "platform/FilePaths.h"
#include "platform/FileQueries.h"
#include "platform/KnownFolders.h"
#include "platform/Registry.h"

namespace tuf {

const char* const kTrustedRootFileName = "trusted-root.json";

std::string MachineTrustedRootPath() {
  return platform::JoinPath(
      platform::ExtractFileDir(platform::RegistryHiveFile(platform::RegistryHive::LocalMachine)),
      kTrustedRootFileName);
}

std::string UserTrustedRootPath() {
  return platform::JoinPath(
      platform::ExtractFileDir(platform::RegistryHiveFile(platform::RegistryHive::CurrentUser)),
      kTrustedRootFileName);
}

std::optional<std::string> FindTrustedRoot() {
  // Existence alone decides: a damaged machine root is still returned, and the user root does not
  // replace it.
  for (const std::string& path : {MachineTrustedRootPath(), UserTrustedRootPath()})
    if (platform::FileExists(path)) return path;
  return std::nullopt;
}

std::string AcceptedMetadataFolder(const std::string& programFolder) {
  // The trailing delimiter is dropped first, so both spellings of one folder share a key.
  const std::string key = Sha256Hex(platform::ExcludeTrailingPathDelimiter(programFolder));
  return platform::JoinPath(
      platform::JoinPath(platform::RoamingAppDataFolder(), "ZodeveVirevud/signed-releases"),
      key.substr(0, 32));
}

void InstallTrustedRoot(const std::string& bytes, const std::string& path) {
  Envelope envelope = ParseEnvelope(kTrustedRootFileName, bytes);
  RootMetadata root = ParseRoot(kTrustedRootFileName, envelope.signedPart);
  // All checks come before the first write, so refused bytes leave an installed root as it was.
  RequireThreshold(kTrustedRootFileName, envelope, root, "root");
  platform::CreateDirectories(platform::ExtractFileDir(path));
  platform::WriteFileAtomically(path, bytes);
}

}  // namespace tuf
