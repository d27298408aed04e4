#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/XmlNode.h"
#include "common/tuf/TrustedTargets.h"
#include "platform/FileStreams.h"

class ChunkPrefetcher;

// The patches a server update fetches instead of whole files. The signed
// targets of the release list, for a new file, which earlier versions (by
// SHA-256) a patch turns into it; a "copy" whose local file is one of those
// versions travels as that patch, fetched through get_file like any file,
// and is applied into the ".~new" file against the local file.
//
// Every fault of a patch (the server lacks it, it differs from its target,
// it is damaged or cut short, it yields bytes other than the target's) logs
// one line and leaves the file to be fetched whole in the same run: a file
// travels at most twice. Cancelling (EAbort) goes through as it is.
//
// Memory while a patch is applied: the local file and the patch, held
// whole, and zstd's window (at most 2^delta::kMaxWindowLog bytes); the
// output goes to the file as it is made.
//
// Owned by the server engine for one run; main thread.
class TDeltaPatches {
 public:
  // `localFile(name)`: the full path of the local file that the change of
  // `name` replaces, or empty when that change never travels as a patch.
  using LocalFileOf = std::function<std::string(const std::string& name)>;

  explicit TDeltaPatches(const tuf::TrustedTargets& targets);

  // The machine setting that lets the shared-folder update use the patches
  // a share holds (for a share slower than the local disk): the DWORD value
  // "SharePatches" of the key "<registry root>Updater" in the machine
  // settings store; not 0 turns it on. Off when absent.
  static const char* const kSharePatchesValueName;
  static bool SharePatchesEnabled();

  // The shared-folder update's use: when the target of `name` lists a patch
  // from the local file `localFile`'s content, reads it from the master
  // folder `masterFolder` (checked against its target) and applies it into
  // the new file `newFile` (created afresh, given the mode of a new file),
  // checking the result as WritePrepared does. False when there is no such
  // patch (no line), and on any fault (its line logged, `newFile` removed):
  // the file is then copied whole.
  static bool BuildFromShare(const tuf::TrustedTargets& targets, const std::string& name,
                             const std::string& localFile, const std::string& masterFolder,
                             const std::string& newFile, std::optional<uint32_t> replacedMode);

  // Decides which of `changes` travel as patches: each "copy" whose target
  // lists a patch from the local file's present SHA-256. The SHA-256 comes
  // from the checksum cache of `programFolder` where it is trusted (the
  // files `masks` select); the other local files that a patch could apply
  // to are read, several at a time, and their SHA-256 kept in the cache.
  void Plan(const std::vector<XmlNode>& changes, const LocalFileOf& localFile,
            const std::string& programFolder, const std::vector<std::string>& masks);
  bool Planned(size_t index) const { return FPlans.contains(index); }

  // What travels: `changes` with each planned "copy" naming its patch (its
  // SIZE the patch's signed length, no CRC), the others as they are. The
  // server names of patches are the targets' paths with backslashes.
  std::vector<XmlNode> Fetches(const std::vector<XmlNode>& changes) const;

  // Fetches the patch of the planned change `index` and reads its local
  // file. Chunks come from `prefetch`'s slot `slot` where it has them, else
  // straight from the process-wide session (a fault of the server shows no
  // dialog: the file travels whole instead). `progress(received, total)`
  // after each chunk. On a fault logs its line and returns false.
  bool Prepare(size_t index, ChunkPrefetcher* prefetch, std::optional<size_t> slot,
               const std::function<void(uint64_t, uint64_t)>& progress);

  // When the file `name` has a prepared patch: applies it into `writer` (an
  // empty file), checks the result's length and SHA-256 against the
  // target (and its CRC-32 against `crc` when not 0), gives it the mode of
  // a new file and closes it. On a fault logs its line, empties `writer`
  // and returns false; so without a prepared patch.
  bool WritePrepared(const std::string& name, uint32_t crc, std::optional<uint32_t> replacedMode,
                     platform::FileWriter& writer);

 private:
  struct TPlan {
    std::string name;        // the change's NAME
    std::string localFile;   // full path of the base
    std::string baseSha256;  // the base's SHA-256 when planned
    std::string patchPath;   // target path of the patch
    tuf::TargetFile patch;   // the patch's target
    tuf::TargetFile target;  // the new file's target
  };
  struct Prepared {
    TPlan plan;
    std::string patch;
    std::string base;
  };
  static void LogFallback(const std::string& name, const std::string& reason);
  // Applies `patch` against `base` into `writer`, checks the result against
  // `target` (and `crc` when not 0), sets the new file's mode (and its
  // last-write time, when given) and closes it. Throws on any fault.
  static void ApplyInto(const std::string& name, const std::string& base, const std::string& patch,
                        const tuf::TargetFile& target, uint32_t crc,
                        std::optional<uint32_t> replacedMode, platform::FileWriter& writer,
                        std::optional<TDateTime> time = std::nullopt);

  const tuf::TrustedTargets& FTargets;
  std::unordered_map<size_t, TPlan> FPlans;
  std::optional<Prepared> FPrepared;
};
