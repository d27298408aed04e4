/*
 * While an InterruptScope is alive, SIGINT sets a flag that running code polls through
 * InterruptRequested. RequestInterrupt raises the same flag from code, and a second flag tells the
 * two sources apart. There is room for one saved signal action, so scopes must not overlap.
 */
#include "platform/InterruptSignal.h"

#include <errno.h>
#include <signal.h>

#include <atomic>

#include "platform/posix/PosixError.h"

namespace platform {
namespace {

std::atomic<bool> gInterrupted{false};
std::atomic<bool> gFromUser{false};
struct sigaction gPrevious;

static_assert(std::atomic<bool>::is_always_lock_free, "the handler needs lock-free atomics");

void OnInterrupt(int) {
  gFromUser.store(false);
  gInterrupted.store(true);
}

}  // namespace

InterruptScope::InterruptScope() {
  ClearInterrupt();
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGINT, &action, &gPrevious) != 0) ThrowOSError("sigaction", errno);
}

InterruptScope::~InterruptScope() {
  sigaction(SIGINT, &gPrevious, nullptr);
  ClearInterrupt();
}

bool InterruptRequested() { return gInterrupted.load(); }

void RequestInterrupt() {
  if (gInterrupted.load()) return;
  // The origin is stored before the flag, so a reader that sees this interrupt finds it already
  // set.
  gFromUser.store(true);
  gInterrupted.store(true);
}

bool InterruptCameFromUser() { return gInterrupted.load() && gFromUser.load(); }

void ClearInterrupt() {
  gInterrupted.store(false);
  gFromUser.store(false);
}

}  // namespace platform
