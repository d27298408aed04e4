#include "engine/TransactionRecovery.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/ServerNames.h"
#include "engine/TransactionJournal.h"
#include "engine/UpdaterTransaction.h"
#include "jobs/NError.h"
#include "launch/RunLog.h"
#include "platform/DurableFiles.h"
#include "platform/FileChanges.h"
#include "platform/FilePaths.h"
#include "platform/FileQueries.h"
#include "platform/FolderNameCache.h"
#include "platform/LinkSafety.h"
#include "platform/NameResolution.h"

namespace {

using Change = TUpdaterTransaction::Change;

// The length of ".~new" and ".~del".
constexpr size_t kSuffixLength = 5;

bool EndsWith(std::string_view name, std::string_view suffix) {
  return name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

bool EndsWithNoCase(std::string_view name, std::string_view suffix) {
  return name.size() > suffix.size() &&
         platform::SameFileName(name.substr(name.size() - suffix.size()), suffix);
}

// Why `change` cannot be one that a transaction of the program folder
// recorded (the folder given as its resolved path with a trailing
// separator), or nothing when it can.
std::optional<std::string> DistrustOf(const std::string& folder, const Change& change) {
  const std::string path = platform::ResolvePath(change.FileName);
  if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) {
    return "outside the program folder: " + PrintableServerName(change.FileName);
  }
  const std::string relative = path.substr(folder.size());
  if (!IsServerNameInsideFolder(relative)) {
    return "not a name inside the program folder: " + PrintableServerName(change.FileName);
  }
  if (!EndsWithNoCase(relative, change.Action == actCopy ? ".~new" : ".~del")) {
    return "not a new or set-aside file: " + PrintableServerName(change.FileName);
  }
  const std::string target = relative.substr(0, relative.size() - kSuffixLength);
  if (!IsServerNameInsideFolder(target) || IsUpdaterOwnName(target)) {
    return "not a program file: " + PrintableServerName(change.FileName);
  }
  try {
    platform::RequireNoLinkBeneath(folder, path);
    platform::RequireNoLinkBeneath(folder, folder + target);
  } catch (const EOSError& error) {
    return std::string(error.what());
  }
  return std::nullopt;
}

std::optional<std::string> DistrustOf(const std::string& programFolder,
                                      const std::vector<Change>& changes) {
  const std::string folder = platform::IncludeTrailingPathDelimiter(
      platform::ResolvePath(platform::ToNativePath(programFolder)));
  for (const Change& change : changes) {
    if (std::optional<std::string> reason = DistrustOf(folder, change)) return reason;
  }
  return std::nullopt;
}

// The companion files of the folder's tree with the given suffix; symbolic
// links to folders are not followed.
std::vector<std::string> FindCompanions(const std::string& folder, std::string_view suffix) {
  std::vector<std::string> found;
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(
      folder, std::filesystem::directory_options::skip_permission_denied, error);
  for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file(error) && EndsWith(it->path().filename().native(), suffix)) {
      found.push_back(it->path().native());
    }
  }
  return found;
}

// Undoes what a preparation may have left without a record: every set-aside
// name goes (its target is the old file) or comes back (its target was moved
// away by an older run), and every new file goes.
void SweepCompanions(const std::string& folder) {
  // A longer name first, so "x.~new.~del" is settled before "x.~new".
  std::vector<std::string> deleted = FindCompanions(folder, ".~del");
  std::sort(deleted.begin(), deleted.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& path : deleted) {
    std::string target = path.substr(0, path.size() - kSuffixLength);
    if (platform::FileExists(target)) {
      TUpdaterTransaction::DeleteLeftover(path);
    } else {
      platform::RenameNoReplace(path, target);
    }
  }
  for (const std::string& path : FindCompanions(folder, ".~new"))
    TUpdaterTransaction::DeleteLeftover(path);
}

// The journal cannot be believed: it is kept for a person to look at, under a
// name no inventory lists, and nothing it says is done.
void SetAsideUntrusted(const TTransactionJournal& journal, const std::string& reason) {
  const std::string aside =
      platform::JoinPath(platform::ExtractFileDir(journal.Path()), kUntrustedJournalName);
  platform::RenameReplace(journal.Path(), aside);
  platform::SyncDirectory(platform::ExtractFileDir(journal.Path()));
  WriteLog("Untrusted update journal set aside as " + std::string(kUntrustedJournalName) + ": " +
           reason);
}

}  // namespace

TRecoveryOutcome RecoverTransaction(const std::string& programFolder) {
  // Finishing or undoing each change looks up names the killed run left
  // missing: each folder is read once, not once for each of them.
  platform::FolderNameCache folderNames;
  TTransactionJournal journal(programFolder);
  std::optional<TTransactionJournal::Content> content = journal.Read();
  if (!content) return TRecoveryOutcome::None;
  if (std::optional<std::string> reason = DistrustOf(programFolder, content->Changes)) {
    SetAsideUntrusted(journal, *reason);
    return TRecoveryOutcome::SetAside;
  }
  const std::string count = std::to_string(content->Changes.size()) + " changes";
  std::string done;
  TRecoveryOutcome outcome = TRecoveryOutcome::Undone;
  if (content->JournalState == TTransactionJournal::State::Commit) {
    try {
      TUpdaterTransaction::FinishChanges(content->Changes);
      outcome = TRecoveryOutcome::Finished;
      done = "Interrupted update completed: " + count;
    } catch (const std::exception& reason) {
      // The folder goes back to its old version as a whole rather than stay
      // mixed; UndoChanges refuses when that is no longer possible.
      LogException(reason);
      TUpdaterTransaction::UndoChanges(content->Changes);
      done = "Interrupted update could not be completed and was rolled back: " + count;
    }
  } else {
    TUpdaterTransaction::UndoChanges(content->Changes);
    SweepCompanions(platform::ExtractFileDir(journal.Path()));
    done = "Interrupted update rolled back: " + count;
  }
  platform::SyncDirectory(platform::ExtractFileDir(journal.Path()));
  journal.Remove();
  WriteLog(done);
  return outcome;
}
