/*
 * Keeps the contents of recent releases on disk and answers which earlier versions of a file are
 * still held. The list is loaded once at construction and lives in FReleases; Record changes that
 * copy and writes it back whole, while VersionsOf and ObjectPath only read. Files with equal
 * content share one object, so an object may go only when no kept release names it.
 */
#include "programs/ksrelease/ReleaseHistory.h"

#include <nlohmann/json.hpp>
#include <set>

#include "common/tuf/TufError.h"
#include "platform/DurableFiles.h"
#include "platform/FileChanges.h"
#include "platform/FilePaths.h"
#include "platform/FileQueries.h"
#include "platform/FileStreams.h"

namespace ksrelease {
namespace {

constexpr char kReleasesFile[] = "releases.json";
constexpr char kObjectsFolder[] = "objects";

}  // namespace

ReleaseHistory::ReleaseHistory(std::string folder, size_t keep)
    : FFolder(std::move(folder)), FKeep(keep) {
  Load();
}

void ReleaseHistory::Load() {
  const std::string path = platform::JoinPath(FFolder, kReleasesFile);
  // No list yet means an empty history, as before the first Record.
  if (!platform::FileExists(path)) return;
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(platform::ReadWholeFile(path));
    for (const nlohmann::json& release : document.at("releases")) {
      std::map<std::string, std::string> files;
      for (const auto& [target, sha256] : release.at("files").items())
        files[target] = sha256.get<std::string>();
      FReleases.push_back(std::move(files));
    }
  } catch (const nlohmann::json::exception& error) {
    throw tuf::ETufError(path, tuf::TufCheck::Format,
                         std::string("список выпусков повреждён: ") + error.what());
  }
}

std::string ReleaseHistory::ObjectPath(const std::string& sha256) const {
  return platform::JoinPath(platform::JoinPath(FFolder, kObjectsFolder), sha256);
}

std::vector<std::string> ReleaseHistory::VersionsOf(const std::string& path,
                                                    const std::string& except) const {
  std::vector<std::string> versions;
  // Seeding with `except` drops the current content by the same test that drops repeats. With
  // releases A, B, A (oldest first) and C excluded, the result is A, B.
  std::set<std::string> seen{except};
  for (auto release = FReleases.rbegin(); release != FReleases.rend(); ++release) {
    auto file = release->find(path);
    if (file == release->end() || !seen.insert(file->second).second) continue;
    if (platform::FileExists(ObjectPath(file->second))) versions.push_back(file->second);
  }
  return versions;
}

void ReleaseHistory::Record(const std::string& master, const std::vector<tuf::MasterFile>& files) {
  // Returns before touching the folder, so a history already there stays as it is.
  if (FKeep == 0) return;
  // The publisher's alone, as the keys beside it are.
  platform::CreatePrivateDirectory(FFolder);
  platform::CreatePrivateDirectory(platform::JoinPath(FFolder, kObjectsFolder));
  std::map<std::string, std::string> release;
  for (const tuf::MasterFile& file : files) {
    release[file.path] = file.sha256;
    const std::string object = ObjectPath(file.sha256);
    // Equal content is already there under the same name, so it is not copied again.
    if (!platform::FileExists(object))
      platform::WriteFileAtomically(object,
                                    platform::ReadWholeFile(platform::JoinPath(master, file.path)),
                                    platform::FileAccess::OwnerOnly);
  }
  FReleases.push_back(std::move(release));
  while (FReleases.size() > FKeep) FReleases.erase(FReleases.begin());

  nlohmann::json list = nlohmann::json::array();
  std::set<std::string> named;
  for (const auto& kept : FReleases) {
    list.push_back(nlohmann::json{{"files", kept}});
    for (const auto& [path, sha256] : kept) named.insert(sha256);
  }
  // The new list is written before objects are deleted: a stop in between leaves surplus objects,
  // which the next Record removes, and not a list that names deleted ones.
  platform::WriteFileAtomically(platform::JoinPath(FFolder, kReleasesFile),
                                nlohmann::json{{"releases", list}}.dump(1),
                                platform::FileAccess::OwnerOnly);
  const std::string objects = platform::JoinPath(FFolder, kObjectsFolder);
  for (const platform::DirectoryEntry& entry : platform::ListDirectory(objects))
    if (!entry.isDirectory && !named.count(entry.name))
      platform::DeleteFile(platform::JoinPath(objects, entry.name));
}

}  // namespace ksrelease
