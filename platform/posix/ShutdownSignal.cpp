// SIGTERM and SIGHUP are noted by an async-signal-safe handler: it stores the
// signal number and writes one byte to a self-pipe, nothing more. Everything
// else happens on the main thread, which looks at the flag or polls the pipe.
#include "platform/ShutdownSignal.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <iterator>

#include "platform/posix/PosixError.h"

namespace platform {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP};

std::atomic<int> gSignalNumber{0};
std::atomic<int> gReadEnd{-1};
std::atomic<int> gWriteEnd{-1};
bool gInstalled = false;
struct sigaction gPrevious[2];

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");

void OnShutdownSignal(int signalNumber) {
  int savedErrno = errno;
  gSignalNumber.store(signalNumber);
  int fd = gWriteEnd.load();
  if (fd >= 0) {
    char byte = 1;
    // A full pipe already wakes the reader; the result does not matter.
    [[maybe_unused]] ssize_t ignored = write(fd, &byte, 1);
  }
  errno = savedErrno;
}

void DrainPipe() {
  int fd = gReadEnd.load();
  if (fd < 0) return;
  char buffer[64];
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace

void ShutdownSignal::Install() {
  if (gInstalled) return;
  if (gReadEnd.load() < 0) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) ThrowOSError("shutdown signal pipe", errno);
    gReadEnd.store(ends[0]);
    gWriteEnd.store(ends[1]);
  }
  struct sigaction action {};
  action.sa_handler = OnShutdownSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    if (sigaction(kSignals[i], &action, &gPrevious[i]) != 0) {
      int error = errno;
      for (size_t j = 0; j < i; ++j) sigaction(kSignals[j], &gPrevious[j], nullptr);
      ThrowOSError("sigaction", error);
    }
  }
  gInstalled = true;
}

void ShutdownSignal::Uninstall() {
  if (!gInstalled) return;
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &gPrevious[i], nullptr);
  gInstalled = false;
  Clear();
}

bool ShutdownSignal::Requested() { return gSignalNumber.load() != 0; }

int ShutdownSignal::SignalNumber() { return gSignalNumber.load(); }

int ShutdownSignal::PollHandle() { return gReadEnd.load(); }

void ShutdownSignal::Clear() {
  gSignalNumber.store(0);
  DrainPipe();
  // A signal that arrived between the two steps keeps the handle readable.
  int fd = gWriteEnd.load();
  if (gSignalNumber.load() != 0 && fd >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t ignored = write(fd, &byte, 1);
  }
}

}  // namespace platform
