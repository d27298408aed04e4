#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/BackgroundCopier.h"
#include "engine/ClientUpdateUtils.h"
#include "engine/UpdaterTransaction.h"
#include "platform/LinkSafety.h"
#include "platform/NameResolution.h"

class TProgForm;
class TSignedRelease;

// Keeps the program folder equal to a master copy in a shared folder (which
// must hold "vuruzure.dll"): within the masks of the selected resources it
// copies every master file that is missing or different locally (by size and
// last-write time) and removes every local file the master lacks, all through
// the process-wide transaction (TUpdaterTransaction), so that a failure leaves
// the folder as it was.
//
// Created for one update run or one check; owned through std::shared_ptr.
// Main thread only; the progress window and the retries let pending window
// messages run.
class TUpdateFromShare : public TUpdateEngine {
 public:
  // Receives each difference: the key relative to both roots and what to do.
  using TChangeProc = std::function<void(const std::string& fileName, TActionUpdate action)>;

  // `updatePath` is the master folder; `exShare` tells that it came from the
  // extended list of folders (the engine behaves the same either way).
  TUpdateFromShare(const std::string& updatePath, bool exShare);
  // The same with an explicit program folder and resource description, and
  // the tuning of `options`.
  TUpdateFromShare(const std::string& updatePath, bool exShare, const std::string& exePath,
                   const std::string& resDataText, const TEngineOptions& options = {});
  ~TUpdateFromShare() override;

  // True when at least one file would be copied or removed. Changes nothing
  // and shows no window.
  bool NeedUpdate() override;
  // Copies and removes files as one transaction, behind the progress window
  // when ShowProgress() is set. On any error everything is rolled back and the
  // error passes on.
  void UpdateFiles(const std::vector<std::string>& names) override;
  // "/UPDATESHAREPATH:" + the master folder, so that an updater started by a
  // client uses the same folder; quoted when the folder holds a space.
  std::string GetEngineParams() override;

  // Compares the master and the program folder within `masks` and calls
  // `proc` for every key to copy (in key order), then for every local key to
  // remove (in key order). Does nothing when no master folder is set. Raises
  // ENError (logged) when the master folder is missing, lacks "vuruzure.dll"
  // or holds no file the masks select.
  void CompareFolders(const std::vector<std::string>& masks, const TChangeProc& proc);
  // The per-file step of UpdateFiles: reports the file, then copies it from the
  // master or sets the local file aside for deletion.
  void ApplyChange(const std::string& fileName, TActionUpdate action);
  // The per-file step of NeedUpdate: notes that an update is needed.
  void MarkUpdateNeeded(const std::string& fileName, TActionUpdate action);
  // Prepares one new file: the target's folder is created, the target set
  // aside, the master file copied beside it as target + ".~new" with the
  // master's last-write time, and recorded in the transaction. A ".~new" file
  // left by an earlier run that already equals the master file is used as it
  // is instead of being copied again. While UpdateFiles runs, the copy itself
  // is left to a background thread (see UpdateFiles); otherwise it is done
  // before the call returns.
  void CopyFromShare(const std::string& fileName);
  // The size of the master's file, for the progress window's count of bytes
  // (0 when it cannot be read).
  uint64_t CopiedBytes(const std::string& fileName) const;

  const std::string& UpdatePath() const { return FUpdatePath; }
  bool ExShare() const { return FExShare; }
  // The progress window while UpdateFiles runs with ShowProgress() set, else
  // null.
  TProgForm* ProgForm() const { return FProgForm.get(); }

 private:
  // Records the new file of `fileName` in the transaction (under `newName`)
  // and with the signed release (as the file `resolvedNewName` is).
  void AddNewFile(const std::string& fileName, const std::string& newName,
                  const std::string& resolvedNewName);

  std::string FUpdatePath;
  bool FExShare;
  // While UpdateFiles runs with a trusted root: the master's signed release.
  std::unique_ptr<TSignedRelease> FSignedRelease;
  // While UpdateFiles runs: new files are made from the share's patches
  // where it holds one (TDeltaPatches::SharePatchesEnabled).
  bool FSharePatches = false;
  bool FIsUpdate = false;
  std::unique_ptr<TProgForm> FProgForm;
  // While UpdateFiles runs: resolves the names of the program folder reading
  // each folder once.
  std::optional<platform::PathResolver> FResolver;
  // While UpdateFiles runs: the master folder, resolved.
  std::string FMasterFolder;
  // While UpdateFiles runs: copies the files in the background, and the new
  // files it has been given.
  std::optional<TBackgroundCopier> FCopier;
  struct TQueuedCopy {
    uint64_t copy;       // its number in FCopier
    std::string source;  // the master file
  };
  std::unordered_map<std::string, TQueuedCopy> FQueuedNewFiles;
  // While UpdateFiles runs: the folders of the program folder found free of
  // links.
  std::optional<platform::LinkFreeFolders> FLinkFreeFolders;
  // While UpdateFiles runs: the folders of the program folder known to exist.
  std::unordered_set<std::string> FReadyFolders;
};
