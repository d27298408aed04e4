#include "engine/TransactionRecovery.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/TransactionJournal.h"
#include "engine/UpdaterTransaction.h"
#include "launch/RunLog.h"
#include "platform/DurableFiles.h"
#include "platform/Files.h"
#include "platform/FolderNameCache.h"

namespace {

bool EndsWith(std::string_view name, std::string_view suffix) {
  return name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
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
    std::string target = path.substr(0, path.size() - 5);
    if (platform::FileExists(target)) {
      platform::SetFileAttributes(path, platform::kAttributeArchive);
      platform::DeleteFile(path);
    } else {
      platform::RenameNoReplace(path, target);
    }
  }
  for (const std::string& path : FindCompanions(folder, ".~new")) platform::DeleteFile(path);
}

}  // namespace

TRecoveryOutcome RecoverTransaction(const std::string& programFolder) {
  // Finishing or undoing each change looks up names the killed run left
  // missing: each folder is read once, not once for each of them.
  platform::FolderNameCache folderNames;
  TTransactionJournal journal(programFolder);
  std::optional<TTransactionJournal::Content> content = journal.Read();
  if (!content) return TRecoveryOutcome::None;
  TRecoveryOutcome outcome = TRecoveryOutcome::Undone;
  if (content->JournalState == TTransactionJournal::State::Commit) {
    TUpdaterTransaction::FinishChanges(content->Changes);
    outcome = TRecoveryOutcome::Finished;
  } else {
    TUpdaterTransaction::UndoChanges(content->Changes);
    SweepCompanions(platform::ExtractFileDir(journal.Path()));
  }
  platform::SyncDirectory(platform::ExtractFileDir(journal.Path()));
  journal.Remove();
  WriteLog(outcome == TRecoveryOutcome::Finished
               ? "Interrupted update completed: " + std::to_string(content->Changes.size()) +
                     " changes"
               : "Interrupted update rolled back: " + std::to_string(content->Changes.size()) +
                     " changes");
  return outcome;
}
