#include "engine/UpdaterTransaction.h"

#include <algorithm>
#include <exception>

#include "engine/FileNameOrder.h"
#include "jobs/NError.h"
#include "platform/Files.h"
#include "launch/RunLog.h"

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

// A rename of the rollback: a failure is skipped, by contract.
void TryRename(const std::string& from, const std::string& to) noexcept {
  try {
    platform::RenameNoReplace(platform::ResolvePath(from), platform::ResolvePath(to));
  } catch (...) {
  }
}

}  // namespace

void TUpdaterTransaction::GlobalInitInstance() {
  GlobalInstance() = std::make_unique<TUpdaterTransaction>();
}

void TUpdaterTransaction::GlobalFreeInstance() { GlobalInstance().reset(); }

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
}

void TUpdaterTransaction::CommitChanges() {
  // The targets are usually missing, and each would read its folder: the
  // resolver reads every folder once.
  platform::PathResolver resolver;
  for (const Change& change : FChangesList) {
    if (change.Action != actCopy) continue;
    std::string target = TargetOf(change.FileName);
    try {
      // Targets come into being only here, each once: a folder's listing
      // answers for all of them.
      bool exists = false;
      const std::string targetPath = resolver.ResolveUnchanged(target, exists);
      // The new file is recorded as it was created, so it is moved by that
      // name; only when that fails for want of the file is it looked up.
      try {
        platform::RenameNoReplace(platform::ToNativePath(change.FileName), targetPath);
      } catch (const EOSError& error) {
        if (!platform::IsNotFoundError(error)) throw;
        platform::RenameNoReplace(resolver.Resolve(change.FileName), targetPath);
      }
    } catch (const std::exception& reason) {
      // The system's reason goes to the log too: the message itself names
      // only the file.
      LogException(reason);
      ENError error("Не удалось скопировать файл: " + target, -1);
      LogException(error);
      throw error;
    }
    size_t position = 0;
    if (InsertSorted(FCommitedKeys, target, position)) {
      FCommitedChanges.insert(FCommitedChanges.begin() + static_cast<std::ptrdiff_t>(position),
                              target);
    }
  }
  for (const Change& change : FChangesList) {
    if (change.Action != actDelete) continue;
    std::string path = platform::ResolvePath(change.FileName);
    platform::SetFileAttributes(path, platform::kAttributeArchive);
    try {
      platform::DeleteFile(path);
    } catch (const std::exception&) {
      // The outcome of the deletion is not looked at: a leftover ".~del" file
      // is removed by the next run that sets the same file aside.
    }
  }
}

void TUpdaterTransaction::RollbackChanges() noexcept {
  for (const std::string& target : FCommitedChanges) {
    if (Exists(target)) TryRename(target, target + ".~new");
    if (Exists(target + ".~del")) TryRename(target + ".~del", target);
  }
  for (const Change& change : FChangesList) {
    if (change.Action == actDelete) TryRename(change.FileName, TargetOf(change.FileName));
  }
}
