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
#include "platform/Files.h"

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

  // Decides which of `changes` travel as patches: each "copy" whose target
  // lists a patch from the local file's present SHA-256 (the local files
  // are read several at a time, and only where a patch could apply).
  void Plan(const std::vector<XmlNode>& changes, const LocalFileOf& localFile);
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
  void LogFallback(const std::string& name, const std::string& reason) const;

  const tuf::TrustedTargets& FTargets;
  std::unordered_map<size_t, TPlan> FPlans;
  std::optional<Prepared> FPrepared;
};
