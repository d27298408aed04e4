#pragma once

#include <string>

// What the start of the updater found of an earlier transaction.
enum class TRecoveryOutcome {
  None,      // no journal: the last transaction ended
  Finished,  // a killed commit was carried to its end
  Undone,    // a killed preparation or rollback was undone
};

// Finishes or undoes the transaction that a killed run left in the program
// folder `programFolder`, by its journal (TTransactionJournal): a commit is
// carried to its end; a preparation or a rollback is undone, and every
// ".~new" file of the folder's tree is deleted and every ".~del" file either
// deleted (its target exists) or renamed back to its target. Writes one log
// line saying which it did, and removes the journal. Throws EOSError when a
// step fails; the journal then stays for the next start. Main thread, before
// any engine runs.
TRecoveryOutcome RecoverTransaction(const std::string& programFolder);
