/*
 * Lists and hashes the files under a master folder and compares them with a signed list of
 * targets. A recursive walk yields relative paths, DigestMasterFiles hashes them in parallel, and
 * CompareMasterWithTargets looks from both sides: first at files against targets, then at targets
 * that no listed file accounted for. The walk leaves out the release's own folders, so patch
 * targets turn up only in that second pass and are hashed there.
 */
#include "common/tuf/MasterFiles.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "common/tuf/Crypto.h"
#include "common/tuf/MetadataFetcher.h"
#include "platform/FilePaths.h"
#include "platform/FileQueries.h"
#include "platform/Parallel.h"

namespace tuf {
namespace {

// folder is the path used to read the disk, prefix the '/'-separated path from the master's root.
// For a file b.txt in folder a, prefix is "a" and the path added is "a/b.txt".
void ListFolder(const std::string& folder, const std::string& prefix,
                std::vector<std::string>& paths) {
  for (const platform::DirectoryEntry& entry : platform::ListDirectory(folder)) {
    // An empty prefix marks the root level, so a folder named ".delta" deeper in the tree is
    // listed like other folders.
    if (prefix.empty() && IsReleaseFolderName(entry.name)) continue;
    const std::string path = prefix.empty() ? entry.name : prefix + "/" + entry.name;
    if (entry.isDirectory)
      ListFolder(platform::JoinPath(folder, entry.name), path, paths);
    else
      paths.push_back(path);
  }
}

uint32_t PermissionBits(const std::string& path) {
  const auto permissions = std::filesystem::status(path).permissions();
  return static_cast<uint32_t>(permissions) & 07777;
}

}  // namespace

const char* const kPatchFolderName = ".delta";

bool IsReleaseFolderName(const std::string& name) {
  return name == kMetadataFolderName || name == kPatchFolderName;
}

// The mask keeps the text to four octal digits: 493 becomes "0755".
std::string ModeText(uint32_t mode) { return fmt::format("{:04o}", mode & 07777); }

std::vector<std::string> ListMasterFiles(const std::string& master) {
  std::vector<std::string> paths;
  ListFolder(master, "", paths);
  // Sorting the full paths makes the result independent of the order in which folders are listed.
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::vector<MasterFile> DigestMasterFiles(const std::string& master) {
  const std::vector<std::string> paths = ListMasterFiles(master);
  // Sized before the parallel loop so that each index writes only its own slot; no lock is needed
  // and the sorted order of paths carries over.
  std::vector<MasterFile> files(paths.size());
  platform::ParallelFor(paths.size(), [&](size_t i) {
    const std::string native = platform::JoinPath(master, paths[i]);
    FileDigest digest = DigestFile(native);
    files[i] =
        MasterFile{paths[i], digest.length, std::move(digest.sha256), PermissionBits(native)};
  });
  return files;
}

std::vector<std::string> CompareMasterWithTargets(const std::string& master,
                                                  const TrustedTargets& targets) {
  std::vector<std::string> differences;
  std::set<std::string> seen;
  for (const MasterFile& file : DigestMasterFiles(master)) {
    // Recorded before the comparison, so a file that differs is not reported again as missing by
    // the second loop.
    seen.insert(file.path);
    auto target = targets.Files().find(file.path);
    if (target == targets.Files().end()) {
      differences.push_back(file.path + ": файла нет в подписанном списке файлов");
    } else if (target->second.length != file.length) {
      differences.push_back(fmt::format("{}: изменён после публикации (длина {} вместо {})",
                                        file.path, file.length, target->second.length));
    } else if (target->second.sha256 != file.sha256) {
      differences.push_back(file.path + ": изменён после публикации (SHA-256)");
    }
  }
  for (const auto& [path, target] : targets.Files()) {
    if (seen.count(path)) continue;
    const std::string native = platform::JoinPath(master, path);
    // A target outside the patch folder that was not seen is missing by definition, because the
    // walk would have listed it. One inside it was never walked, so its existence is checked on
    // disk.
    if (!path.starts_with(std::string(kPatchFolderName) + "/") || !platform::FileExists(native)) {
      differences.push_back(path + ": файла нет в мастер-копии");
      continue;
    }
    const FileDigest digest = DigestFile(native);
    if (digest.length != target.length || digest.sha256 != target.sha256)
      differences.push_back(path + ": изменён после публикации (SHA-256)");
  }
  return differences;
}

}  // namespace tuf
