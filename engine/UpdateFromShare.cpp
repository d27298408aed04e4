#include "engine/UpdateFromShare.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>

#include "common/tuf/MasterFiles.h"
#include "engine/ChangeListCheck.h"
#include "engine/ClientUpdateClasses.h"
#include "engine/DeltaPatch.h"
#include "engine/FileNameOrder.h"
#include "engine/NewFileMode.h"
#include "engine/ServerNames.h"
#include "engine/SignedRelease.h"
#include "jobs/NError.h"
#include "launch/KsParamStr.h"
#include "launch/RunLog.h"
#include "platform/Errors.h"
#include "platform/FileChanges.h"
#include "platform/FileCopy.h"
#include "platform/FilePaths.h"
#include "platform/FileQueries.h"
#include "platform/FolderNameCache.h"
#include "platform/NameResolution.h"
#include "ui/Application.h"
#include "ui/Prog_Form.h"
#include "ui/Progress.h"

namespace {

[[noreturn]] void LogAndRaise(const std::string& message) {
  WriteLog(message);
  throw ENError(message, -1);
}

// How many copies the background thread may have in hand: enough to keep it
// busy while the next files are prepared, few enough that a failure stops the
// update soon after it happened.
constexpr size_t kCopyWindow = 64;

std::string CopyFailureMessage(const std::string& fileName) {
  return "Не удалось обновить файл: " + fileName;
}

[[noreturn]] void RaiseCopyFailure(const std::string& fileName, const std::exception& reason) {
  LogException(reason);
  LogAndRaise(CopyFailureMessage(fileName));
}

}  // namespace

TUpdateFromShare::TUpdateFromShare(const std::string& updatePath, bool exShare)
    : TUpdateEngine(), FUpdatePath(NormalizePath(updatePath)), FExShare(exShare) {}

TUpdateFromShare::TUpdateFromShare(const std::string& updatePath, bool exShare,
                                   const std::string& exePath, const std::string& resDataText,
                                   const TEngineOptions& options)
    : TUpdateEngine(exePath, resDataText, options),
      FUpdatePath(NormalizePath(updatePath)),
      FExShare(exShare) {}

TUpdateFromShare::~TUpdateFromShare() = default;

std::string TUpdateFromShare::GetEngineParams() {
  // One argument however the folder is spelled: the line is split again
  // into arguments when the updater is started.
  return JoinCommandLine({"/UPDATESHAREPATH:" + FUpdatePath});
}

void TUpdateFromShare::CompareFolders(const std::vector<std::string>& masks,
                                      const TChangeProc& proc) {
  if (FUpdatePath.empty()) return;
  FIsUpdate = false;
  if (!platform::DirectoryExists(platform::ResolvePath(FUpdatePath))) {
    LogAndRaise("Указанный путь: " + FUpdatePath + " не доступен. ");
  }
  const std::string incomplete = "Папка: " + FUpdatePath + " не содержит необходимых файлов.";
  if (!platform::FileExists(
          platform::ResolvePath(platform::JoinPath(FUpdatePath, "vuruzure.dll")))) {
    LogAndRaise(incomplete);
  }
  // The two trees are read at the same time: reading a tree is mostly system
  // calls, and the two inventories share nothing.
  std::future<std::unique_ptr<TFilesList>> localList =
      std::async(std::launch::async, [&masks, exePath = FExePath] {
        std::unique_ptr<TFilesList> list;
        if (!TFilesList::BuildFileList(masks, exePath, list)) list = std::make_unique<TFilesList>();
        return list;
      });
  std::unique_ptr<TFilesList> master;
  const bool masterFound = TFilesList::BuildFileList(masks, FUpdatePath, master);
  std::unique_ptr<TFilesList> local = localList.get();
  if (!masterFound) LogAndRaise(incomplete);
  // The release's metadata and patches at the share's root are no files of
  // the client, whatever the masks reach.
  for (int i = master->Count() - 1; i >= 0; --i) {
    const std::string& name = master->Strings(i);
    const size_t start = name.find_first_not_of("\\/");
    const size_t end = name.find_first_of("\\/", start);
    if (start != std::string::npos && end != std::string::npos &&
        tuf::IsReleaseFolderName(name.substr(start, end - start)))
      master->Delete(i);
  }

  // Both lists are sorted by the same key, so one merge walk pairs each master
  // item with the first unpaired local item of the same key.
  std::vector<std::string> copies;
  uint64_t copiedBytes = 0;
  const auto copy = [&](int i) {
    copies.push_back(master->Strings(i));
    copiedBytes += static_cast<uint64_t>(std::max<int64_t>(master->GetData(i)->Size(), 0));
  };
  std::vector<int> leftovers;
  int j = 0;
  for (int i = 0; i < master->Count(); ++i) {
    const std::string& key = master->SortKey(i);
    while (j < local->Count() && local->SortKey(j) < key) leftovers.push_back(j++);
    if (j < local->Count() && local->SortKey(j) == key) {
      if (!master->GetData(i)->Equals(local->GetData(j))) copy(i);
      ++j;
    } else {
      copy(i);
    }
  }
  while (j < local->Count()) leftovers.push_back(j++);

  // The whole list is looked at before anything is touched: the master may
  // name no entry of the updater's own, nor one file in two spellings.
  TChangeListCheck check;
  for (const std::string& name : master->JournalNamesLeftOut()) check.Add(name, actCopy);
  for (const std::string& copy : copies) check.Add(copy, actCopy);
  std::vector<std::string> removals;
  std::vector<std::string> companions;
  for (int index : leftovers) {
    const std::string& name = local->Strings(index);
    if (IsUpdaterOwnName(name)) {
      companions.push_back(name);
    } else {
      check.Add(name, actDelete);
      removals.push_back(name);
    }
  }
  // A ".~new" or ".~del" file an earlier run left beside a file changed now
  // is settled by that change (a stale set-aside file is replaced, a stale
  // new file reused or replaced); removing it as well would undo the change
  // at commit. Any other goes.
  for (const std::string& name : companions) {
    if (!check.Touches(name)) removals.push_back(name);
  }
  std::stable_sort(
      removals.begin(), removals.end(),
      [](const std::string& a, const std::string& b) { return CompareFileNames(a, b) < 0; });

  if (FProgForm) {
    FProgForm->SetMax(static_cast<int>(copies.size() + removals.size()));
    FProgForm->SetTotalBytes(copiedBytes);
  }
  for (const std::string& copy : copies) proc(copy, actCopy);
  for (const std::string& removal : removals) proc(removal, actDelete);
}

void TUpdateFromShare::ApplyChange(const std::string& fileName, TActionUpdate action) {
  // A copy that failed meanwhile ends the run before the next file is begun.
  if (FCopier) FCopier->CheckFailure();
  CheckInterrupt();
  std::string status = (action == actCopy ? "Копируется файл: " : "Удаляется файл: ") + fileName;
  if (FProgForm) FProgForm->SetStatus(status);
  WriteLog(status);
  if (action == actCopy) {
    if (FSignedRelease) FSignedRelease->RequireListed(fileName);
    CopyFromShare(fileName);
    if (FProgForm) FProgForm->SetUnitBytes(fileName, CopiedBytes(fileName), 0);
  } else {
    if (FSignedRelease) FSignedRelease->NoteRemoval(fileName);
    CheckRemovalAllowed(FExePath, fileName);
    const std::string target = platform::JoinPath(FExePath, fileName);
    RequireNoLinkToFolderOf(target, FLinkFreeFolders ? &*FLinkFreeFolders : nullptr);
    RequireNotALink(target);
    RequireNotALink(target + ".~del");
    RenameToDeleted(target);
  }
}

uint64_t TUpdateFromShare::CopiedBytes(const std::string& fileName) const {
  // The figure is for the progress window alone: a size that cannot be read
  // counts nothing instead of failing the update.
  try {
    return static_cast<uint64_t>(platform::FileSize(platform::JoinPath(FMasterFolder, fileName)));
  } catch (const std::exception&) {
    return 0;
  }
}

void TUpdateFromShare::MarkUpdateNeeded(const std::string&, TActionUpdate) { FIsUpdate = true; }

void TUpdateFromShare::AddNewFile(const std::string& fileName, const std::string& newName,
                                  const std::string& resolvedNewName) {
  // A copy in the background may still be writing the new file.
  if (FSignedRelease) FSignedRelease->NoteNewFile(fileName, resolvedNewName, !FCopier);
  TUpdaterTransaction::GlobalAddChange(newName, actCopy);
}

void TUpdateFromShare::CopyFromShare(const std::string& fileName) {
  std::string source = platform::JoinPath(FUpdatePath, fileName);
  // Outside UpdateFiles every call reads the folders afresh.
  platform::PathResolver ownResolver;
  platform::PathResolver& resolver = FResolver ? *FResolver : ownResolver;
  // The existing entry's own spelling: the file is replaced under the name it
  // has, not given a second name that differs only in case.
  // Nothing but this run creates entries there, and only ".~new" and ".~del"
  // files, which are known: a folder's listing answers for every target.
  bool targetFound = false;
  std::string target =
      resolver.ResolveUnchanged(platform::JoinPath(FExePath, fileName), targetFound);
  // Nothing is created, copied, set aside or replaced through a link in the
  // folder. A name no entry holds needs no look of its own: only this run
  // changes the folder, and what it makes there is no link.
  RequireNoLinkToFolderOf(target, FLinkFreeFolders ? &*FLinkFreeFolders : nullptr);
  if (targetFound) RequireNotALink(target);
  bool deletedFound = false;
  resolver.ResolveUnchanged(target + ".~del", deletedFound);
  if (deletedFound) RequireNotALink(target + ".~del");
  std::string folder = platform::ExtractFileDir(target);
  if (!targetFound && !FReadyFolders.contains(folder)) {
    try {
      if (!platform::DirectoryExists(folder)) platform::CreateDirectories(folder);
    } catch (const EOSError& reason) {
      // A file where the folder should be, say: the system names the file.
      RaiseCopyFailure(fileName, reason);
    }
    if (FResolver) FReadyFolders.insert(folder);
  }
  std::string newName = target + ".~new";
  bool newNameFound = false;
  std::string resolvedNewName = resolver.ResolveUnchanged(newName, newNameFound);
  if (newNameFound) {
    RequireNotALink(newName);
    if (resolvedNewName != newName) RequireNotALink(resolvedNewName);
  }
  const std::string masterFile =
      FCopier ? platform::ToNativePath(platform::JoinPath(FMasterFolder, fileName)) : std::string();
  if (FCopier) {
    auto queued = FQueuedNewFiles.find(resolvedNewName);
    if (queued != FQueuedNewFiles.end() && queued->second.source == masterFile) {
      // The same master file named twice (two masks): the copy queued for the
      // first name makes the new file this one would find equal, and a
      // failure of it fails the run at the next step as ever.
      if (targetFound) RenameToDeleted(target);
      AddNewFile(fileName, newName, resolvedNewName);
      return;
    }
    // Two spellings in the master for one file: the first copy ends before
    // the second looks at its new file.
    if (queued != FQueuedNewFiles.end()) {
      FCopier->WaitFor(queued->second.copy);
      newNameFound = true;
    }
  }
  // The share's own mode is no client's: a file replaced keeps its mode.
  std::optional<uint32_t> replacedMode;
  if (targetFound && platform::FileExists(target)) replacedMode = platform::GetFileMode(target);
  if (newNameFound && platform::FileExists(resolvedNewName) &&
      TFileInfo::CompareFilesEquals(resolvedNewName, source, false)) {
    // The new file of an earlier, rolled-back run is already the master
    // file: it replaces the target at commit like a fresh copy would. With
    // no entry of the target's name there is nothing to set aside.
    if (targetFound) RenameToDeleted(target);
    platform::SetFileMode(resolvedNewName, NewFileModeFor(resolvedNewName, replacedMode));
    AddNewFile(fileName, newName, resolvedNewName);
    return;
  }
  // `target` is resolved: when no entry has that name, none of any letter
  // case exists and there is nothing to set aside.
  if (replacedMode) RenameToDeleted(target);
  TUpdaterTransaction::GlobalBeginChange();
  // Where the share holds a patch from the local file, and the setting asks
  // for it, the new file is made from the patch.
  if (FSharePatches && replacedMode &&
      TDeltaPatches::BuildFromShare(FSignedRelease->Targets(), fileName, target, FMasterFolder,
                                    resolvedNewName, replacedMode)) {
    AddNewFile(fileName, newName, resolvedNewName);
    return;
  }
  if (FCopier) {
    // The name comes from the master's own listing: only the master folder
    // itself may need resolving, and that was done once.
    FQueuedNewFiles[resolvedNewName] = {
        FCopier->Queue(fileName, masterFile, resolvedNewName, replacedMode), masterFile};
  } else {
    try {
      const std::string sourcePath = platform::ResolvePath(source);
      platform::CopyFile(sourcePath, resolvedNewName, false, platform::CopyWriteBack::Lazy, nullptr,
                         NewFileModeFor(sourcePath, replacedMode));
    } catch (const std::exception& reason) {
      RaiseCopyFailure(fileName, reason);
    }
  }
  AddNewFile(fileName, newName, resolvedNewName);
}

bool TUpdateFromShare::NeedUpdate() {
  std::vector<std::string> masks = GetResourceMasks(FResNames);
  CompareFolders(masks, [this](const std::string& fileName, TActionUpdate action) {
    MarkUpdateNeeded(fileName, action);
  });
  return FIsUpdate;
}

void TUpdateFromShare::UpdateFiles(const std::vector<std::string>& names) {
  // Setting files aside and the commit look up names that have no entry yet:
  // the folders are read once for the whole run.
  platform::FolderNameCache folderNames;
  std::vector<std::string> masks = GetResourceMasks(names);
  struct Cleanup {
    TUpdateFromShare& engine;
    ~Cleanup() {
      engine.FCopier.reset();
      engine.FQueuedNewFiles.clear();
      engine.FReadyFolders.clear();
      engine.FLinkFreeFolders.reset();
      TUpdaterTransaction::GlobalFreeInstance();
      engine.FProgForm.reset();
      engine.FResolver.reset();
      engine.FSignedRelease.reset();
      engine.FSharePatches = false;
    }
  } cleanup{*this};
  // The release is checked before anything is written.
  if (!FUpdatePath.empty()) FSignedRelease = TSignedRelease::OpenShare(FExePath, FUpdatePath);
  FSharePatches = FSignedRelease && TDeltaPatches::SharePatchesEnabled();
  // The program folder is this run's alone: each of its folders is read once
  // to resolve names (see CopyFromShare).
  FResolver.emplace();
  FLinkFreeFolders.emplace(FExePath);
  FMasterFolder = platform::ResolvePath(FUpdatePath);
  // File contents are copied on threads of their own while the next files
  // are prepared. A failed copy is logged at once, where it happened, and
  // raised by the next step.
  FCopier.emplace(
      kCopyWindow,
      [](const std::string& fileName, std::exception_ptr error) {
        if (fileName.empty()) std::rethrow_exception(error);  // logged by the notice
        throw ENError(CopyFailureMessage(fileName), -1);
      },
      TBackgroundCopier::kDefaultThreads,
      [](const std::string& fileName, std::exception_ptr error) {
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& reason) {
          LogException(reason);
        } catch (...) {
        }
        if (!fileName.empty()) WriteLog(CopyFailureMessage(fileName));
      });
  if (ShowProgress()) {
    FProgForm = std::make_unique<TProgForm>();
    FProgForm->SetCaption("Обновление файлов программы");
    FProgForm->SetStatusText("Процесс обновления..");
    FProgForm->SetCancelable(true);
    FProgForm->Show();
    FProgForm->Repaint();
    // A large file copied in the background shows its bytes and rate while
    // the update waits for it, as a download does.
    FCopier->SetProgressHandler(
        [this](const std::string& fileName, uint64_t copied, uint64_t size,
               std::chrono::nanoseconds running) {
          FProgForm->SetBackgroundBytes(fileName, copied, size, running);
          Application().ProcessMessages();
        },
        TProgForm::kDetailEvery);
  }
  TUpdaterTransaction::GlobalInitInstance(FExePath);
  try {
    CompareFolders(masks, [this](const std::string& fileName, TActionUpdate action) {
      ApplyChange(fileName, action);
    });
    FCopier->Finish();
    if (FSignedRelease) FSignedRelease->CheckBeforeCommit(masks);
    CheckInterrupt();
    // The commit is short and must not be broken off half-way.
    if (FProgForm) FProgForm->SetCancelable(false);
    TUpdaterTransaction::GlobalCommitChanges();
    if (FProgForm) FProgForm->Finish(static_cast<size_t>(FProgForm->Position()));
  } catch (...) {
    // The copies queued before the failure are made, as they would have been
    // one by one; nothing is written once the copier is gone.
    FCopier->Settle();
    FCopier.reset();
    TUpdaterTransaction::GlobalRollbackChanges();
    // A cancelled run leaves nothing of itself.
    try {
      throw;
    } catch (const EAbort&) {
      TUpdaterTransaction::Instance()->DiscardNewFiles();
      throw;
    } catch (const tuf::ETufError&) {
      // Nor does a refused one: what the signed release does not vouch for
      // is not kept for the next run.
      TUpdaterTransaction::Instance()->DiscardNewFiles();
      throw;
    }
  }
}
