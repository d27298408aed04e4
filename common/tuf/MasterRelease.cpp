/*
 * Checks a master folder by running the client's own update workflow on its metadata, then
 * comparing its files with the targets that workflow accepted. Each call gives the client a fresh
 * scratch folder, so no earlier accepted state affects the outcome. Refused metadata leaves as an
 * exception, while differing files are returned as data.
 */
#include "common/tuf/MasterRelease.h"

#include <atomic>

#include "common/tuf/MasterFiles.h"
#include "common/tuf/MetadataFetcher.h"
#include "platform/FileChanges.h"
#include "platform/FilePaths.h"
#include "platform/FileQueries.h"
#include "platform/KnownFolders.h"

namespace tuf {
namespace {

// Removes a folder of plain files.
void RemoveFlatFolder(const std::string& folder) {
  if (!platform::DirectoryExists(folder)) return;
  for (const platform::DirectoryEntry& entry : platform::ListDirectory(folder))
    platform::DeleteFile(platform::JoinPath(folder, entry.name));
  platform::RemoveDirectory(folder);
}

}  // namespace

bool HasReleaseMetadata(const std::string& master) {
  // Tests only that the version 1 root exists; its content is not read.
  return platform::FileExists(
      platform::JoinPath(platform::JoinPath(master, kMetadataFolderName), RootFileName(1)));
}

MasterVerification VerifyMasterRelease(const std::string& master, const std::string& trustedRoot,
                                       TufOptions options) {
  static std::atomic<unsigned> calls{0};
  const std::string scratch =
      platform::JoinPath(platform::PrivateTempFolder(),
                         "release-check-" + std::to_string(platform::CurrentProcessId()) + "-" +
                             std::to_string(calls++));
  // A process id can be reused, so a folder left by an earlier process may bear the same name; its
  // contents would make this client something other than new.
  RemoveFlatFolder(scratch);
  MasterVerification result;
  try {
    TufClient client(trustedRoot, scratch, std::move(options));
    FolderMetadataFetcher source(platform::JoinPath(master, kMetadataFolderName));
    result.targets = client.Refresh(source);
    result.differences = CompareMasterWithTargets(master, result.targets);
  } catch (...) {
    // Cleans up on failure too, then passes the original exception on unchanged.
    RemoveFlatFolder(scratch);
    throw;
  }
  RemoveFlatFolder(scratch);
  return result;
}

}  // namespace tuf
