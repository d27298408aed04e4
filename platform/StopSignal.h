#pragma once

namespace platform {

// The request to stop a server run from a terminal or a service manager:
// SIGTERM or SIGINT. Install sets handlers that only note the signal; the
// main thread looks at SignalNumber and stops in order. Unlike
// ShutdownSignal it leaves SIGHUP alone, so a server may give SIGHUP a
// meaning of its own.
class StopSignal {
 public:
  // Installs the handlers (again: no effect). Throws EOSError on failure.
  static void Install();
  // The number of the last stop signal that arrived, 0 for none.
  static int SignalNumber();
};

}  // namespace platform
