#include "engine/UpdaterTransaction.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "engine/FileNameOrder.h"
#include "engine/TransactionJournal.h"
#include "jobs/NError.h"
#include "launch/RunLog.h"
#include "platform/DurableFiles.h"
#include "platform/FileChanges.h"
#include "platform/FilePaths.h"
#include "platform/FileQueries.h"
#include "platform/NameResolution.h"
#include "platform/Parallel.h"

namespace {

std::unique_ptr<TUpdaterTransaction>& GlobalInstance() {
  static std::unique_ptr<TUpdaterTransaction> instance;
  return instance;
}

TUpdaterTransaction& EnsureInstance() {
  std::unique_ptr<TUpdaterTransaction>& instance = GlobalInstance();
  if (!instance) instance = std::make_unique<TUpdaterTransaction>();
  return *instance;
}

// The length of ".~new" and ".~del".
constexpr size_t kSuffixLength = 5;

std::string TargetOf(const std::string& recordedName) {
  return recordedName.substr(0, recordedName.size() - std::min(recordedName.size(), kSuffixLength));
}

bool Exists(const std::string& path) { return platform::FileExists(platform::ResolvePath(path)); }

// The targets of the changes of one action, by sort key.
std::unordered_set<std::string> TargetKeys(const std::vector<TUpdaterTransaction::Change>& changes,
                                           TActionUpdate action) {
  std::unordered_set<std::string> keys;
  for (const TUpdaterTransaction::Change& change : changes) {
    if (change.Action == action) keys.insert(FileNameSortKey(TargetOf(change.FileName)));
  }
  return keys;
}

// Whether two existing names mean one file (its device and inode).
bool SameFile(const std::string& a, const std::string& b) {
  std::optional<platform::DirectoryEntry> first = platform::FindFile(a);
  std::optional<platform::DirectoryEntry> second = platform::FindFile(b);
  return first && second && first->marks.inode != 0 &&
         first->marks.device == second->marks.device && first->marks.inode == second->marks.inode;
}

// RenameReplace(from, to), where a failure with both names already meaning
// one file counts as done: `to` holds the state wanted, and only the second
// name `from`, which cannot be removed (an immutable file, say), is left.
void MoveOver(const std::string& from, const std::string& to) {
  try {
    platform::RenameReplace(from, to);
  } catch (const std::exception&) {
    if (!platform::FileExists(to) || !SameFile(from, to)) throw;
    TUpdaterTransaction::DeleteLeftover(from);
  }
}

// Puts back the file that `target` had before the transaction, from the
// set-aside name `deleted`, in one step; a new file that replaced it keeps a
// second name `newName`, for the next run.
void RestoreSetAside(const std::string& deleted, const std::string& target, bool targetIsNew,
                     const std::string& newName) {
  const std::string deletedPath = platform::ResolvePath(deleted);
  const std::string targetPath = platform::ResolvePath(target);
  if (targetIsNew && platform::FileExists(targetPath) &&
      !platform::FileExists(platform::ResolvePath(newName)) && !SameFile(deletedPath, targetPath)) {
    platform::CreateHardLink(targetPath, platform::ResolvePath(newName));
  }
  MoveOver(deletedPath, targetPath);
}

}  // namespace

TUpdaterTransaction::TUpdaterTransaction() = default;

TUpdaterTransaction::~TUpdaterTransaction() = default;

void TUpdaterTransaction::GlobalInitInstance(const std::string& journalFolder) {
  GlobalInstance().reset();
  auto instance = std::make_unique<TUpdaterTransaction>();
  if (!journalFolder.empty()) {
    auto journal = std::make_unique<TTransactionJournal>(journalFolder);
    // A journal found here records a killed run that the start could neither
    // finish nor undo; a new transaction would write over the only record
    // of it.
    if (journal->Exists()) {
      ENError error(
          "Файлы программы не восстановлены после прерванного обновления: обновление не "
          "выполняется",
          -1);
      LogException(error);
      throw error;
    }
    instance->FJournal = std::move(journal);
  }
  GlobalInstance() = std::move(instance);
}

void TUpdaterTransaction::GlobalFreeInstance() { GlobalInstance().reset(); }

void TUpdaterTransaction::GlobalBeginChange() {
  if (TUpdaterTransaction* instance = Instance()) instance->BeginChange();
}

void TUpdaterTransaction::GlobalAddChange(const std::string& fileName, TActionUpdate action) {
  if (TUpdaterTransaction* instance = Instance()) instance->AddChange(fileName, action);
}

void TUpdaterTransaction::GlobalCommitChanges() { EnsureInstance().CommitChanges(); }

void TUpdaterTransaction::GlobalRollbackChanges() { EnsureInstance().RollbackChanges(); }

TUpdaterTransaction* TUpdaterTransaction::Instance() { return GlobalInstance().get(); }

bool TUpdaterTransaction::InsertSorted(std::vector<std::string>& sortKeys, const std::string& name,
                                       size_t& position) {
  std::string key = FileNameSortKey(name);
  auto found = std::lower_bound(sortKeys.begin(), sortKeys.end(), key);
  position = static_cast<size_t>(found - sortKeys.begin());
  if (found != sortKeys.end() && *found == key) return false;
  sortKeys.insert(found, std::move(key));
  return true;
}

void TUpdaterTransaction::AddChange(const std::string& fileName, TActionUpdate action) {
  size_t position = 0;
  if (InsertSorted(FChangesKeys, fileName, position)) {
    FChangesList.insert(FChangesList.begin() + static_cast<std::ptrdiff_t>(position),
                        Change{fileName, action});
  }
  BeginChange();
}

void TUpdaterTransaction::BeginChange() {
  // The journal comes with the first change, so that a run with nothing to
  // change writes nothing in the program folder (which its user may only
  // read).
  if (!FJournal || FJournalWritten) return;
  FJournal->Write(TTransactionJournal::State::Prepare, FChangesList);
  FJournalWritten = true;
}

namespace {

[[noreturn]] void RaiseCommitFailure(const std::string& message, const std::exception& reason) {
  // The system's reason goes to the log too: the message itself names only
  // the file.
  LogException(reason);
  ENError error(message, -1);
  LogException(error);
  throw error;
}

}  // namespace

void TUpdaterTransaction::CommitChanges() {
  const std::unordered_set<std::string> setAside = TargetKeys(FChangesList, actDelete);
  const std::unordered_set<std::string> replaced = TargetKeys(FChangesList, actCopy);

  // Every new file is on the disk, with the folder entries naming it, before
  // the first target changes: a power cut never leaves an empty file behind
  // a client file's name.
  std::vector<size_t> copies;
  for (size_t i = 0; i < FChangesList.size(); ++i) {
    if (FChangesList[i].Action == actCopy) copies.push_back(i);
  }
  std::vector<std::string> paths(copies.size());
  platform::ParallelFor(copies.size(), [&](size_t k) {
    const std::string& name = FChangesList[copies[k]].FileName;
    std::string path = platform::ToNativePath(name);
    if (!platform::FileExists(path)) path = platform::ResolvePath(name);
    paths[k] = std::move(path);
  });
  size_t failed = 0;
  try {
    // One flush for all of them: the disk's cost of a flush is paid once, and
    // the copies have already started their write-back.
    platform::SyncFiles(paths, failed);
  } catch (const std::exception& reason) {
    // The first new file that could not be flushed names the failure.
    RaiseCommitFailure(
        "Не удалось скопировать файл: " + TargetOf(FChangesList[copies[failed]].FileName), reason);
  }
  if (FJournal && !FChangesList.empty()) {
    FJournal->Write(TTransactionJournal::State::Commit, FChangesList);
    FJournalWritten = true;
  }

  // The targets are usually missing, and each would read its folder: the
  // resolver reads every folder once.
  struct Move {
    size_t change;           // in FChangesList
    std::string target;      // as recorded, less the suffix
    std::string targetPath;  // resolved
    bool replace;            // the target was set aside and is replaced in one step
    std::exception_ptr failure;
    bool done = false;
    std::string key;  // of the target, once moved
  };
  std::vector<Move> moves;
  std::unordered_map<std::string, size_t> folderOf;  // folder -> index in `folders`
  std::vector<std::vector<size_t>> folders;          // indexes in `moves`, in list order
  {
    platform::PathResolver resolver;
    for (size_t i = 0; i < FChangesList.size(); ++i) {
      const Change& change = FChangesList[i];
      if (change.Action != actCopy) continue;
      std::string target = TargetOf(change.FileName);
      // Targets come into being only here, each once: a folder's listing
      // answers for all of them. A target that was set aside is replaced in
      // one step; any other must not exist.
      bool exists = false;
      std::string targetPath = resolver.ResolveUnchanged(target, exists);
      const bool replace = setAside.contains(FileNameSortKey(target));
      auto [folder, added] =
          folderOf.try_emplace(platform::ExtractFileDir(targetPath), folders.size());
      if (added) folders.emplace_back();
      folders[folder->second].push_back(moves.size());
      moves.push_back({i, std::move(target), std::move(targetPath), replace, nullptr});
    }
  }
  // The folders are moved into at the same time: a rename waits on its
  // folder's lock and its file system's journal, not on the processor, and
  // different folders do not wait for each other. Within a folder the moves
  // keep the list's order. After a failure no further move is started.
  std::atomic<bool> failing = false;
  platform::ParallelFor(folders.size(), [&](size_t f) {
    for (size_t m : folders[f]) {
      if (failing.load(std::memory_order_relaxed)) return;
      Move& move = moves[m];
      const std::string& recorded = FChangesList[move.change].FileName;
      auto rename = [&](const std::string& from) {
        if (move.replace) {
          platform::RenameReplace(from, move.targetPath);
        } else {
          platform::RenameNoReplace(from, move.targetPath);
        }
      };
      try {
        // The new file is recorded as it was created, so it is moved by that
        // name; only when that fails for want of the file is it looked up.
        try {
          rename(platform::ToNativePath(recorded));
        } catch (const EOSError& error) {
          if (!platform::IsNotFoundError(error)) throw;
          rename(platform::ResolvePath(recorded));
        }
        move.done = true;
        move.key = FileNameSortKey(move.target);
      } catch (...) {
        move.failure = std::current_exception();
        failing = true;
        return;
      }
    }
  });
  // Every move made is recorded for a rollback before the first failure in
  // the list's order is raised.
  const Move* firstFailure = nullptr;
  for (Move& move : moves) {
    if (move.failure && !firstFailure) firstFailure = &move;
    if (!move.done) continue;
    auto found = std::lower_bound(FCommitedKeys.begin(), FCommitedKeys.end(), move.key);
    if (found != FCommitedKeys.end() && *found == move.key) continue;
    const auto position = found - FCommitedKeys.begin();
    FCommitedKeys.insert(found, std::move(move.key));
    FCommitedChanges.insert(FCommitedChanges.begin() + position, move.target);
  }
  if (firstFailure) {
    try {
      std::rethrow_exception(firstFailure->failure);
    } catch (const std::exception& reason) {
      RaiseCommitFailure("Не удалось скопировать файл: " + firstFailure->target, reason);
    }
  }
  // Files that the master no longer has: the set-aside name keeps them until
  // the end, for a rollback.
  for (const Change& change : FChangesList) {
    if (change.Action != actDelete) continue;
    std::string target = TargetOf(change.FileName);
    if (replaced.contains(FileNameSortKey(target))) continue;
    try {
      std::string targetPath = platform::ResolvePath(target);
      if (platform::FileExists(targetPath) &&
          platform::FileExists(platform::ResolvePath(change.FileName))) {
        platform::DeleteFile(targetPath);
      }
    } catch (const std::exception& reason) {
      RaiseCommitFailure("Не удалось обновить файл: " + target, reason);
    }
  }
  for (const Change& change : FChangesList) {
    if (change.Action != actDelete) continue;
    std::string path = platform::ResolvePath(change.FileName);
    MakeSetAsideDeletable(path);
    try {
      platform::DeleteFile(path);
    } catch (const std::exception&) {
      // The outcome of the deletion is not looked at: a leftover ".~del" file
      // is removed by the next run that sets the same file aside.
    }
  }
  if (FJournal && FJournalWritten) {
    try {
      FJournal->Remove();
    } catch (const std::exception& reason) {
      // Every change is made; a journal left behind is finished again, which
      // changes nothing.
      LogException(reason);
    }
  }
}

void TUpdaterTransaction::UndoChanges(const std::vector<Change>& changes) {
  const std::unordered_set<std::string> setAside = TargetKeys(changes, actDelete);
  const std::unordered_set<std::string> replaced = TargetKeys(changes, actCopy);
  // Only a whole undo is made: a target whose old file is gone cannot go
  // back, and undoing the others would leave the folder mixed.
  for (const Change& change : changes) {
    const std::string target = TargetOf(change.FileName);
    const bool oldFileGone = change.Action == actCopy
                                 ? !Exists(change.FileName) && Exists(target) &&
                                       setAside.contains(FileNameSortKey(target)) &&
                                       !Exists(target + ".~del")
                                 : !replaced.contains(FileNameSortKey(target)) &&
                                       !Exists(change.FileName) && !Exists(target);
    if (oldFileGone) {
      ENError error("Не удалось восстановить файл: " + target, -1);
      LogException(error);
      throw error;
    }
  }
  for (const Change& change : changes) {
    if (change.Action != actCopy) continue;
    const std::string target = TargetOf(change.FileName);
    // A new file that is no longer under its own name has been moved into
    // place: the target holds it.
    if (Exists(change.FileName) || !Exists(target)) continue;
    if (setAside.contains(FileNameSortKey(target))) {
      std::string deleted = target + ".~del";
      if (Exists(deleted)) RestoreSetAside(deleted, target, true, change.FileName);
    } else {
      platform::RenameNoReplace(platform::ResolvePath(target),
                                platform::ResolvePath(change.FileName));
    }
  }
  for (const Change& change : changes) {
    if (change.Action != actDelete || !Exists(change.FileName)) continue;
    RestoreSetAside(change.FileName, TargetOf(change.FileName), false, std::string());
  }
}

void TUpdaterTransaction::FinishChanges(const std::vector<Change>& changes) {
  const std::unordered_set<std::string> replaced = TargetKeys(changes, actCopy);
  for (const Change& change : changes) {
    if (change.Action != actCopy || !Exists(change.FileName)) continue;
    MoveOver(platform::ResolvePath(change.FileName),
             platform::ResolvePath(TargetOf(change.FileName)));
  }
  // As at commit, every removal is made before the first set-aside name
  // goes, so that a failure leaves every old file for an undo.
  for (const Change& change : changes) {
    if (change.Action != actDelete || !Exists(change.FileName)) continue;
    const std::string target = TargetOf(change.FileName);
    if (!replaced.contains(FileNameSortKey(target)) && Exists(target)) {
      platform::DeleteFile(platform::ResolvePath(target));
    }
  }
  // The set-aside name's own removal is not looked at.
  for (const Change& change : changes) {
    if (change.Action == actDelete && Exists(change.FileName)) {
      DeleteLeftover(platform::ResolvePath(change.FileName));
    }
  }
}

void TUpdaterTransaction::DeleteLeftover(const std::string& path) noexcept {
  try {
    MakeSetAsideDeletable(path);
    platform::DeleteFile(path);
  } catch (const std::exception& reason) {
    LogException(reason);
  }
}

void TUpdaterTransaction::MakeSetAsideDeletable(const std::string& path) {
  if (!platform::HasOtherNames(path))
    platform::SetFileAttributes(path, platform::kAttributeArchive);
}

void TUpdaterTransaction::RollbackChanges() noexcept {
  const std::unordered_set<std::string> setAside = TargetKeys(FChangesList, actDelete);
  bool complete = true;
  auto step = [&complete](auto&& action) {
    try {
      action();
    } catch (...) {
      complete = false;
    }
  };
  const bool journal = FJournal && FJournalWritten;
  if (journal) step([&] { FJournal->Write(TTransactionJournal::State::Rollback, FChangesList); });
  for (const std::string& target : FCommitedChanges) {
    const std::string newName = target + ".~new";
    if (setAside.contains(FileNameSortKey(target))) {
      step([&] {
        if (Exists(target + ".~del")) RestoreSetAside(target + ".~del", target, true, newName);
      });
    } else if (Exists(target)) {
      step([&] {
        platform::RenameNoReplace(platform::ResolvePath(target), platform::ResolvePath(newName));
      });
    }
  }
  for (const Change& change : FChangesList) {
    if (change.Action != actDelete) continue;
    step([&] {
      if (Exists(change.FileName)) {
        RestoreSetAside(change.FileName, TargetOf(change.FileName), false, std::string());
      }
    });
  }
  if (journal && complete) step([&] { FJournal->Remove(); });
}

void TUpdaterTransaction::DiscardNewFiles() noexcept {
  for (const Change& change : FChangesList) {
    if (change.Action != actCopy) continue;
    try {
      std::string path = platform::ResolvePath(change.FileName);
      if (platform::FileExists(path)) platform::DeleteFile(path);
    } catch (...) {
    }
  }
}
