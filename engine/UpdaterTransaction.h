#pragma once

#include <memory>
#include <string>
#include <vector>

class TTransactionJournal;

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
// to its target as target + ".~new", and a file to replace or remove keeps its
// name while a second name, target + ".~del", is given to it (a hard link, or
// a copy where the file system has none); each is recorded here. Commit moves
// every new file over its target in one step, removes the targets that only
// have a set-aside name, then deletes the set-aside names; rollback puts the
// set-aside files back the same way. So at every instant each client file is
// either its old or its new version, never missing.
//
// With a journal folder (the program folder) the transaction also keeps a
// journal there (TTransactionJournal), so that a start after a killed run can
// finish or undo it (RecoverTransaction); the journal is removed when the
// commit or the rollback ends.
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

  TUpdaterTransaction();
  ~TUpdaterTransaction();
  TUpdaterTransaction(const TUpdaterTransaction&) = delete;
  TUpdaterTransaction& operator=(const TUpdaterTransaction&) = delete;

  // Releases any instance and creates a new, empty one. With a folder, the
  // instance keeps its journal there, written when the first change is
  // recorded (state Prepare; a failure to write it throws EOSError from
  // AddChange). A journal already in the folder (a killed run not recovered)
  // makes it throw ENError, logged, and leaves no instance.
  static void GlobalInitInstance(const std::string& journalFolder = std::string());
  // Releases the instance; there is none afterwards.
  static void GlobalFreeInstance();
  // BeginChange on the instance; without an instance nothing happens.
  static void GlobalBeginChange();
  // AddChange on the instance; without an instance nothing happens.
  static void GlobalAddChange(const std::string& fileName, TActionUpdate action);
  // CommitChanges / RollbackChanges on the instance, which is created empty
  // when there is none.
  static void GlobalCommitChanges();
  static void GlobalRollbackChanges();
  // The instance, or null.
  static TUpdaterTransaction* Instance();

  // Called by an engine before it changes the program folder (sets a file
  // aside, creates a new file): the first call writes the journal, state
  // Prepare, so that a run killed from then on is found at the next start,
  // while a run with nothing to change writes nothing in the folder. Throws
  // EOSError when the journal cannot be written.
  void BeginChange();

  // Records a change. The list stays sorted by name (case-insensitive); a name
  // already present is ignored, so its first action stays. Writes the journal
  // as BeginChange when no change came before (the change recorded first).
  void AddChange(const std::string& fileName, TActionUpdate action);

  // First every new file and its folder are flushed to the disk and the
  // journal records the changes (state Commit). Then every actCopy change in
  // list order: its file is renamed over the target, which is replaced in one
  // step when it was set aside, and otherwise must not exist; the first
  // failure (of the flush too) stops the commit with ENError "Не удалось
  // скопировать файл: " + target (code -1), logged first. Then every target
  // that was set aside and receives no new file is deleted; a failure stops
  // the commit with ENError "Не удалось обновить файл: " + target. Then every
  // actDelete change in list order: its file is made writable (a failure
  // raises that EOSError) and deleted, whatever the deletion's outcome.
  // Finally the journal is removed.
  void CommitChanges();

  // Undoes whatever was done (state Rollback in the journal first): a
  // committed target that had an old file gets its new file back under the
  // ".~new" name (a second name) and its set-aside file is renamed over it; a
  // committed target without one is renamed back to ".~new"; a removed target
  // comes back from its set-aside file; every other set-aside name is
  // dropped. A step that fails is skipped; never throws. The ".~new" files
  // stay for the next run. The journal is removed unless a step failed.
  void RollbackChanges() noexcept;

  // Deletes the ".~new" files of the recorded changes (after a rollback of a
  // cancelled run, which leaves nothing of itself). Never throws.
  void DiscardNewFiles() noexcept;

  // The undo of RollbackChanges and the finish of CommitChanges for a list of
  // changes read back from a journal: each step looks at the files first, so
  // both may run again after an interruption, and a step whose file already
  // holds the state it wants counts as done (a second name that cannot be
  // removed beside it is left, logged). Throw EOSError on a step that fails.
  // UndoChanges first makes sure that every old file it must put back is
  // still there, and otherwise throws ENError "Не удалось восстановить файл: "
  // + target, logged, before it changes anything.
  static void UndoChanges(const std::vector<Change>& changes);
  static void FinishChanges(const std::vector<Change>& changes);

  // Makes a set-aside file (or a leftover one) writable before it is deleted,
  // as the system does, unless the file has other names: a hard link to its
  // target or to a file outside the folder shares its mode, which must not
  // change. Deleting a name needs no write permission here. Throws EOSError
  // when the mode cannot be changed.
  static void MakeSetAsideDeletable(const std::string& path);
  // Removes a second name (".~new" or ".~del") that no step needs any more.
  // One that stays is harmless (the next run that sets the file aside
  // replaces it, a new file is reused or replaced), so a failure is only
  // logged; never throws.
  static void DeleteLeftover(const std::string& path) noexcept;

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
  std::unique_ptr<TTransactionJournal> FJournal;
  bool FJournalWritten = false;
};
