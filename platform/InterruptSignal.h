#pragma once

// Ctrl-C on the terminal (SIGINT) as a request to cancel the work under way.
//
// While an InterruptScope lives, SIGINT no longer ends the process: an
// async-signal-safe handler notes it, and the work looks at
// InterruptRequested at its safe points and stops there. When the scope ends
// the previous disposition comes back and the note is cleared. Scopes are
// made on the main thread and do not nest; InterruptRequested may be called
// from any thread.
namespace platform {

class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
};

bool InterruptRequested();

// Notes a cancel that the user asked for by other means than Ctrl-C (the
// cancel button of a window), so that the work stops at the same safe points
// as for Ctrl-C. Any thread.
void RequestInterrupt();

// Whether the interrupt noted now came from RequestInterrupt, not from the
// terminal.
bool InterruptCameFromUser();

// Forgets a noted interrupt.
void ClearInterrupt();

}  // namespace platform
