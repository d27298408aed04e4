#pragma once

#include <string>

// What the start of the updater found of an earlier transaction.
enum class TRecoveryOutcome {
  None,      // no journal: the last transaction ended
  Finished,  // a killed commit was carried to its end
  Undone,    // a killed preparation or rollback was undone, or a killed
             // commit that could not be finished was undone as a whole
  SetAside,  // the journal named something it cannot have recorded; it was
             // renamed to kUntrustedJournalName and nothing else was done
};

// The name an untrusted journal is renamed to, beside the program files. It
// starts with the journal's name, so no inventory lists it.
inline constexpr const char* kUntrustedJournalName = "updater.~jnl.untrusted";

// Finishes or undoes the transaction that a killed run left in the program
// folder `programFolder`, by its journal (TTransactionJournal).
//
// The journal is believed only when every name it records is a ".~new" (copy)
// or ".~del" (delete) file inside the program folder, relative to it as the
// engines check a server's names (IsServerNameInsideFolder, its target no
// name of the updater's own), with no symbolic link on the way; any other is
// set aside with a log line and never carried out.
//
// A commit is carried to its end; when that fails, it is undone as a whole
// from its set-aside files, provided every one it needs is still there. A
// preparation or a rollback is undone, and every ".~new" file of the folder's
// tree is deleted and every ".~del" file either deleted (its target exists)
// or renamed back to its target. Each step looks at the files first: one
// whose file already holds the state it wants counts as done, and a
// set-aside or new name that cannot be removed beside a complete file is
// left for a later run. Writes one log line saying what it did, and removes
// the journal.
//
// Throws (EOSError or ENError, the reason logged) when the transaction can be
// neither finished nor undone; the journal then stays for a later start, and
// no new transaction starts over it (TUpdaterTransaction::GlobalInitInstance).
// Main thread, before any engine runs.
TRecoveryOutcome RecoverTransaction(const std::string& programFolder);
