#pragma once

// How the run of the updater ends, for its exit status: 0 after a successful
// run (updated, or nothing to do), 1 after a failed update or a start-up
// error, 2 after a cancel. Whatever part of the run meets a failure or a
// cancel notes it here; a failure outweighs a cancel. Main thread only.
enum class TRunOutcome { Success = 0, Failed = 1, Cancelled = 2 };

void NoteRunFailure();
void NoteRunCancel();
TRunOutcome RunOutcome();
// Forgets every note (a new run).
void ResetRunOutcome();
