/*
 * Keeps the run's outcome in one process-wide variable; a noted failure stays until the reset,
 * whatever cancel follows.
 */
#include "updater/RunOutcome.h"

namespace {

TRunOutcome gOutcome = TRunOutcome::Success;

}  // namespace

void NoteRunFailure() { gOutcome = TRunOutcome::Failed; }

void NoteRunCancel() {
  if (gOutcome == TRunOutcome::Success) gOutcome = TRunOutcome::Cancelled;
}

TRunOutcome RunOutcome() { return gOutcome; }

void ResetRunOutcome() { gOutcome = TRunOutcome::Success; }
