#pragma once

// The signals a long-running server answers: SIGTERM and SIGINT ask it to stop, SIGHUP to
// read its files again. Install sets handlers that only note the signal; the server's main
// thread waits for the next one with Next and acts on it there. Install and Next belong to
// the main thread.
namespace platform {

enum class ServiceSignal { None, Stop, Reload };

class ServiceSignals {
 public:
  // Installs the handlers (again: no effect). Throws EOSError on failure.
  static void Install();
  // The signal noted first since the last call, waiting up to `waitMs` milliseconds for
  // one; None when none came. A stop noted beside a reload is answered first.
  static ServiceSignal Next(int waitMs);
};

}  // namespace platform
