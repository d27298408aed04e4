#pragma once

// The end-of-session signals.
namespace platform {

// The request to end the session: SIGTERM or SIGHUP. Install sets handlers
// that only note the signal and wake PollHandle; the application loop on the
// main thread looks at Requested (or polls the handle) and ends in order.
// All functions are static; Install and Uninstall belong to the main thread,
// the queries may be called from any thread.
class ShutdownSignal {
 public:
  // Installs the handlers (again: no effect). Throws EOSError on failure.
  static void Install();
  // Puts the previous handlers back and forgets a noted signal.
  static void Uninstall();
  // True once a signal has arrived since Install or Clear.
  static bool Requested();
  // The number of the last signal that arrived, 0 for none.
  static int SignalNumber();
  // A descriptor that becomes readable when a signal arrives (-1 before
  // Install). Stays readable until Clear.
  static int PollHandle();
  // Forgets a noted signal and empties the handle.
  static void Clear();
};

}  // namespace platform
