/*
 * Holds one process-wide flag, atomic so that threads need no lock.
 */
#include "ui/Progress.h"

#include <atomic>

namespace {
std::atomic<bool> showProgress{false};
}  // namespace

bool ShowProgress() { return showProgress.load(); }

void SetShowProgress(bool value) { showProgress = value; }
