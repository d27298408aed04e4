#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/UpdaterTransaction.h"

// The record of one update transaction on the disk, so that the next start
// can finish or undo a transaction whose process was killed. It lives in the
// program folder as kJournalFileName and is replaced as a whole on every write
// (a new file renamed over it, flushed), so a reader sees one complete state.
//
// States, in the order a transaction writes them:
//   Prepare  - the changes are being made ready: client files are untouched,
//              only ".~new" and ".~del" companions exist. Undone at start.
//   Commit   - every new file is complete and on the disk; the list of
//              changes is recorded. Finished at start.
//   Rollback - the changes are being undone; the list is recorded. Undone at
//              start.
//
// Owned by the transaction that writes it; main thread only.
class TTransactionJournal {
 public:
  enum class State { Prepare, Commit, Rollback };

  struct Content {
    State JournalState = State::Prepare;
    std::vector<TUpdaterTransaction::Change> Changes;
  };

  // The journal's name in the program folder. Inventories of the program
  // folder leave every entry that starts with it out.
  static constexpr const char* kJournalFileName = "updater.~jnl";

  // The journal of the program folder `folder` (native or with backslashes).
  explicit TTransactionJournal(const std::string& folder);

  const std::string& Path() const { return FPath; }

  // Whether the folder holds a journal (or the new text of one).
  bool Exists() const;

  // Replaces the journal with `state` and `changes`, durably. Throws EOSError.
  void Write(State state, const std::vector<TUpdaterTransaction::Change>& changes);

  // Removes the journal (and a half-written new one); a missing one is fine.
  // Throws EOSError when the journal stays.
  void Remove();

  // The journal's content; nothing when there is no journal. A journal that
  // cannot be read as one counts as Prepare with no changes, which undoes.
  std::optional<Content> Read() const;

  // The text form, and back (exposed for tests).
  static std::string Format(State state, const std::vector<TUpdaterTransaction::Change>& changes);
  static Content Parse(const std::string& text);

 private:
  std::string FPath;
};
