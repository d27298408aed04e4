// The handler stores the signal number and nothing more, which is
// async-signal-safe; the main thread polls it.
#include "platform/StopSignal.h"

#include <errno.h>
#include <signal.h>

#include <atomic>

#include "platform/posix/PosixError.h"

namespace platform {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};

std::atomic<int> gSignalNumber{0};
std::atomic<bool> gInstalled{false};

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");

extern "C" void OnStopSignal(int signalNumber) { gSignalNumber.store(signalNumber); }

}  // namespace

void StopSignal::Install() {
  if (gInstalled.load()) return;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signalNumber : kSignals) {
    if (sigaction(signalNumber, &action, nullptr) != 0) ThrowOSError("sigaction", errno);
  }
  gInstalled.store(true);
}

int StopSignal::SignalNumber() { return gSignalNumber.load(); }

}  // namespace platform
