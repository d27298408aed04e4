#include "engine/InstalledReleaseRecord.h"

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>
#include <tuple>

#include "common/tuf/Crypto.h"
#include "engine/ClientUpdateClasses.h"
#include "engine/FileCrcCache.h"
#include "platform/DurableFiles.h"
#include "platform/FileChanges.h"
#include "platform/FilePaths.h"
#include "platform/FileQueries.h"
#include "platform/FileStreams.h"
#include "platform/NameResolution.h"

namespace {

// The layout of the record; a record of another one is none.
constexpr int kFormat = 1;

template <typename T>
void Put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

std::string TInstalledReleaseRecord::FolderKey(const std::string& programFolder) {
  try {
    return platform::RealPath(platform::ResolvePath(programFolder));
  } catch (const std::exception&) {
    return std::string();
  }
}

std::optional<TInstalledReleaseRecord> TInstalledReleaseRecord::Load(
    const std::string& acceptedFolder, const std::string& programFolder,
    const std::vector<std::string>& masks) {
  try {
    const std::string path = platform::JoinPath(acceptedFolder, kFileName);
    if (!platform::FileExists(path)) return std::nullopt;
    const nlohmann::json json = nlohmann::json::parse(platform::ReadWholeFile(path));
    if (json.at("format").get<int>() != kFormat) return std::nullopt;
    TInstalledReleaseRecord record;
    record.folder = json.at("folder").get<std::string>();
    record.masks = json.at("masks").get<std::vector<std::string>>();
    if (record.masks != masks) return std::nullopt;
    const std::string folder = FolderKey(programFolder);
    if (folder.empty() || record.folder != folder) return std::nullopt;
    const nlohmann::json& release = json.at("release");
    record.release.anchorSha256 = release.at("anchor_sha256").get<std::string>();
    record.release.rootVersion = release.at("root").get<uint64_t>();
    record.release.snapshotVersion = release.at("snapshot").get<uint64_t>();
    record.release.targetsVersion = release.at("targets").get<uint64_t>();
    record.release.targetsExpires = release.at("targets_expires").get<int64_t>();
    record.release.targetsSha256 = release.at("targets_sha256").get<std::string>();
    record.targetFiles = json.at("target_files").get<uint64_t>();
    record.fingerprint = json.at("fingerprint").get<std::string>();
    if (record.fingerprint.empty() || record.release.targetsSha256.empty()) return std::nullopt;
    return record;
  } catch (const std::exception&) {
    return std::nullopt;  // damaged or unreadable: as if there were none
  }
}

void TInstalledReleaseRecord::Store(const std::string& acceptedFolder) const {
  nlohmann::json json = {
      {"format", kFormat},
      {"folder", folder},
      {"masks", masks},
      {"release",
       {{"anchor_sha256", release.anchorSha256},
        {"root", release.rootVersion},
        {"snapshot", release.snapshotVersion},
        {"targets", release.targetsVersion},
        {"targets_expires", release.targetsExpires},
        {"targets_sha256", release.targetsSha256}}},
      {"target_files", targetFiles},
      {"fingerprint", fingerprint},
  };
  try {
    platform::WriteFileAtomically(platform::JoinPath(acceptedFolder, kFileName), json.dump());
  } catch (const std::exception&) {
    // Not recorded: the next check takes the whole way.
  }
}

void TInstalledReleaseRecord::Forget(const std::string& acceptedFolder) {
  try {
    const std::string path = platform::JoinPath(acceptedFolder, kFileName);
    if (platform::FileExists(path)) platform::DeleteFile(path);
  } catch (const std::exception&) {
    // A record left behind is checked in full by whoever reads it.
  }
}

namespace {

// What the fingerprint covers of one listed file.
struct ListedFile {
  std::string key;
  int64_t size = 0;
  platform::FileChangeMarks marks;
};

// Sorted by the bytes of the keys (a list sorts by the locale's collation, a
// walk lists in folder order): the same files give the same fingerprint.
std::string FingerprintOf(std::vector<ListedFile>& files) {
  std::sort(files.begin(), files.end(), [](const ListedFile& a, const ListedFile& b) {
    return std::tie(a.key, a.size, a.marks.device, a.marks.inode, a.marks.modifyTime,
                    a.marks.changeTime) < std::tie(b.key, b.size, b.marks.device, b.marks.inode,
                                                   b.marks.modifyTime, b.marks.changeTime);
  });
  std::string bytes;
  bytes.reserve(files.size() * 80 + 8);
  Put<uint64_t>(bytes, files.size());
  for (const ListedFile& file : files) {
    Put<uint64_t>(bytes, file.key.size());
    bytes.append(file.key);
    Put<int64_t>(bytes, file.size);
    Put<uint64_t>(bytes, file.marks.device);
    Put<uint64_t>(bytes, file.marks.inode);
    Put<int64_t>(bytes, file.marks.modifyTime);
    Put<int64_t>(bytes, file.marks.changeTime);
  }
  return tuf::Sha256Hex(bytes);
}

}  // namespace

std::string TInstalledReleaseRecord::Fingerprint(const TFilesList& files) {
  std::vector<ListedFile> listed;
  listed.reserve(static_cast<size_t>(files.Count()));
  for (int i = 0; i < files.Count(); ++i) {
    const TFileInfo* info = files.GetData(i);
    listed.push_back({files.Strings(i), info->Size(), info->Marks()});
  }
  return FingerprintOf(listed);
}

std::string TInstalledReleaseRecord::ListedFingerprint(const std::string& programFolder,
                                                       const std::vector<std::string>& masks) {
  std::vector<ListedFile> listed;
  const bool found = TFilesList::VisitFiles(
      masks, programFolder,
      [&listed](std::string key, const std::string&, const platform::DirectoryEntry& entry) {
        listed.push_back({std::move(key), entry.size, entry.marks});
      });
  if (!found) return std::string();
  return FingerprintOf(listed);
}

bool TInstalledReleaseRecord::Recordable(const TFilesList& files, int64_t listedAt) {
  for (int i = 0; i < files.Count(); ++i) {
    const platform::FileChangeMarks& marks = files.GetData(i)->Marks();
    if (marks.inode == 0 || TFileCrcCache::IsRacy(marks, listedAt)) return false;
  }
  return true;
}
