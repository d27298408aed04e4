#pragma once

#include <memory>
#include <string>
#include <vector>

// What a recorded change does at commit.
enum TActionUpdate {
  // The recorded name is a new file (the target's name + ".~new") that is to
  // replace its target.
  actCopy,
  // The recorded name is a set-aside file (the target's name + ".~del") that
  // is to disappear.
  actDelete,
};

// The pending file changes of one update, so that a failed update is undone as
// a whole. Engines never write over a client file: a new file is written next
// to its target as target + ".~new", a file to replace or remove is renamed
// aside to target + ".~del", and each is recorded here. Commit moves every new
// file into place, then deletes the set-aside files; rollback undoes the
// moves already made and puts the set-aside files back.
//
// A target's name is always the recorded name without its last five
// characters. Names are full paths, native or with backslashes; every file
// access resolves them without regard to letter case.
//
// One instance per process at a time, reached through the Global* class
// operations, which own it. Main thread only.
class TUpdaterTransaction {
 public:
  struct Change {
    std::string FileName;
    TActionUpdate Action;
  };

  TUpdaterTransaction() = default;
  TUpdaterTransaction(const TUpdaterTransaction&) = delete;
  TUpdaterTransaction& operator=(const TUpdaterTransaction&) = delete;

  // Releases any instance and creates a new, empty one.
  static void GlobalInitInstance();
  // Releases the instance; there is none afterwards.
  static void GlobalFreeInstance();
  // AddChange on the instance; without an instance nothing happens.
  static void GlobalAddChange(const std::string& fileName, TActionUpdate action);
  // CommitChanges / RollbackChanges on the instance, which is created empty
  // when there is none.
  static void GlobalCommitChanges();
  static void GlobalRollbackChanges();
  // The instance, or null.
  static TUpdaterTransaction* Instance();

  // Records a change. The list stays sorted by name (case-insensitive); a name
  // already present is ignored, so its first action stays.
  void AddChange(const std::string& fileName, TActionUpdate action);

  // First every actCopy change in list order: its file is renamed to the
  // target, failing when the target exists; the first failure stops the
  // commit with ENError "Не удалось скопировать файл: " + target (code -1),
  // logged first. Then every actDelete change in list order: its file is made
  // writable (a failure raises that EOSError) and deleted, whatever the
  // deletion's outcome.
  void CommitChanges();

  // Moves every target already committed back to its ".~new" name and
  // restores its ".~del" file, then renames every set-aside file back to its
  // target. A rename that fails is skipped; never throws. The ".~new" files
  // stay for the next run.
  void RollbackChanges() noexcept;

  // The recorded changes in list order, and the targets the current commit has
  // moved into place.
  const std::vector<Change>& Changes() const { return FChangesList; }
  const std::vector<std::string>& CommitedChanges() const { return FCommitedChanges; }

 private:
  // Inserts `name` at its sorted place in `names` unless present (by
  // `sortKeys`, kept parallel). Returns whether it was inserted, and where.
  static bool InsertSorted(std::vector<std::string>& sortKeys, const std::string& name,
                           size_t& position);

  std::vector<Change> FChangesList;
  std::vector<std::string> FChangesKeys;
  std::vector<std::string> FCommitedChanges;
  std::vector<std::string> FCommitedKeys;
};
