// The handlers only count the signal and write one byte to a self-pipe; Next polls the
// pipe, so that a signal arriving while the main thread is busy is still answered.
#include "platform/ServiceSignals.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "platform/posix/PosixError.h"

namespace platform {
namespace {

std::atomic<int> gStops{0};
std::atomic<int> gReloads{0};
std::atomic<int> gWriteEnd{-1};
int gReadEnd = -1;

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");

void OnServiceSignal(int signalNumber) {
  int savedErrno = errno;
  (signalNumber == SIGHUP ? gReloads : gStops).fetch_add(1);
  int fd = gWriteEnd.load();
  if (fd >= 0) {
    char byte = 1;
    // A full pipe already wakes the reader; the result does not matter.
    [[maybe_unused]] ssize_t ignored = write(fd, &byte, 1);
  }
  errno = savedErrno;
}

void DrainPipe() {
  char buffer[64];
  while (read(gReadEnd, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace

void ServiceSignals::Install() {
  if (gReadEnd >= 0) return;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) ThrowOSError("service signal pipe", errno);
  gReadEnd = ends[0];
  gWriteEnd.store(ends[1]);
  struct sigaction action {};
  action.sa_handler = OnServiceSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
    if (sigaction(signalNumber, &action, nullptr) != 0) ThrowOSError("sigaction", errno);
  }
}

ServiceSignal ServiceSignals::Next(int waitMs) {
  if (gStops.load() == 0 && gReloads.load() == 0 && gReadEnd >= 0) {
    pollfd entry{gReadEnd, POLLIN, 0};
    while (poll(&entry, 1, waitMs) < 0 && errno == EINTR) {
    }
  }
  if (gReadEnd >= 0) DrainPipe();
  if (gStops.load() > 0) return ServiceSignal::Stop;
  if (gReloads.load() > 0) {
    gReloads.fetch_sub(1);
    return ServiceSignal::Reload;
  }
  return ServiceSignal::None;
}

}  // namespace platform
