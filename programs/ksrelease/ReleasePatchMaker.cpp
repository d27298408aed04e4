/*
 * Builds patches from the versions held in the history to the files of a new release, and clears
 * the master's patch folder of those no longer wanted. The work is listed first as one job per
 * file and base, computed in parallel, then written and recorded one by one in job order. The
 * caller gets the target entries to sign; removal is a separate call, so that it can wait until
 * the new targets are in force.
 */
#include "programs/ksrelease/ReleasePatchMaker.h"

#include <algorithm>
#include <optional>

#include "common/Compression.h"
#include "common/delta/ReleasePatches.h"
#include "common/delta/ZstdPatch.h"
#include "common/tuf/Crypto.h"
#include "platform/DurableFiles.h"
#include "platform/FileChanges.h"
#include "platform/FilePaths.h"
#include "platform/FileQueries.h"
#include "platform/FileStreams.h"
#include "platform/Parallel.h"

namespace ksrelease {
namespace {

// One file and one base version; `patch` stays empty when none is worth keeping. `file` points
// into the caller's vector, which must stay unchanged meanwhile.
struct Job {
  const tuf::MasterFile* file;
  std::string base;  // SHA-256
  std::optional<std::string> patch;
};

// A patch earns its place when it is at most four fifths of the file as it
// would travel packed (and of the file itself, which a tiny file's packing
// outgrows).
bool ClearlySmaller(size_t patch, size_t packed, size_t length) {
  // Whole numbers avoid rounding: with 100 bytes packed and 300 plain, a patch of 80 passes (400
  // <= 400) and one of 81 does not (405).
  return patch * 5 <= std::min(packed, length) * 4;
}

}  // namespace

ReleasePatches MakeReleasePatches(const std::string& master,
                                  const std::vector<tuf::MasterFile>& files,
                                  const ReleaseHistory& history, int level) {
  std::vector<Job> jobs;
  for (const tuf::MasterFile& file : files)
    for (const std::string& base : history.VersionsOf(file.path, file.sha256))
      jobs.push_back(Job{&file, base, std::nullopt});

  platform::ParallelFor(jobs.size(), [&](size_t i) {
    // Each call writes only its own job and the vector no longer grows, so no lock is needed.
    Job& job = jobs[i];
    const std::string baseBytes = platform::ReadWholeFile(history.ObjectPath(job.base));
    if (!delta::PatchFits(baseBytes.size(), job.file->length)) return;
    const std::string newBytes =
        platform::ReadWholeFile(platform::JoinPath(master, job.file->path));
    // The file changed while the release was made: the digest stands for
    // other bytes, and publishing fails below when its target is checked.
    if (newBytes.size() != job.file->length) return;
    std::string patch = delta::MakePatch(baseBytes, newBytes, level);
    if (ClearlySmaller(patch.size(), GZipCompress(newBytes).size(), newBytes.size()))
      job.patch = std::move(patch);
  });

  ReleasePatches made;
  for (const Job& job : jobs) {
    if (!job.patch) continue;
    const std::string path = delta::PatchTargetPath(job.file->sha256, job.base);
    // The target path names the patch in the metadata; this one is where it lies on disk.
    const std::string native = platform::JoinPath(master, path);
    platform::CreateDirectories(platform::ExtractFileDir(native));
    platform::WriteFileAtomically(native, *job.patch);
    tuf::TargetFile target;
    target.length = job.patch->size();
    target.sha256 = tuf::Sha256Hex(*job.patch);
    made.targets[path] = std::move(target);
    made.patchesOf[job.file->path][job.base] = path;
    made.bytes += job.patch->size();
  }
  return made;
}

void RemoveOtherPatches(const std::string& master, const std::set<std::string>& keep) {
  const std::string folder = platform::JoinPath(master, tuf::kPatchFolderName);
  if (!platform::DirectoryExists(folder)) return;
  for (const platform::DirectoryEntry& release : platform::ListDirectory(folder)) {
    const std::string releaseFolder = platform::JoinPath(folder, release.name);
    if (!release.isDirectory) {
      platform::DeleteFile(releaseFolder);
      continue;
    }
    bool empty = true;
    for (const platform::DirectoryEntry& patch : platform::ListDirectory(releaseFolder)) {
      const std::string path =
          std::string(tuf::kPatchFolderName) + "/" + release.name + "/" + patch.name;
      if (!patch.isDirectory && keep.count(path)) {
        empty = false;
        continue;
      }
      // A folder found here is left alone, and its parent with it.
      if (!patch.isDirectory)
        platform::DeleteFile(platform::JoinPath(releaseFolder, patch.name));
      else
        empty = false;
    }
    if (empty) platform::RemoveDirectory(releaseFolder);
  }
}

}  // namespace ksrelease
