#pragma once

#include <memory>
#include <string>
#include <vector>

// Processes: waiting for another program to end and starting programs (the
// end-of-session signals are in ShutdownSignal.h). Process ids are plain ints; 0 and negative ids
// never name a process here.
namespace platform {

// The outcome of a wait for a process.
enum class WaitResult {
  Ended,          // the process has ended (it may still await its parent's reaping)
  TimedOut,       // it still runs after the time given
  NoSuchProcess,  // no process of that id (ended long ago, or never was)
};

// An open process: holds the process so that its id cannot silently come to
// name a different one while it is waited for. Owned by the routine that
// opens it; one thread at a time.
class ProcessHandle {
 public:
  // Opens the process; null when there is no process of that id. A process
  // that has ended but is not yet reaped by its parent still opens, and its
  // Wait returns true at once.
  static std::unique_ptr<ProcessHandle> Open(int pid);

  ~ProcessHandle();
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;

  // Waits at most `timeoutMs` milliseconds for the process to end (0 = just
  // look, negative = without limit). True once it has ended.
  bool Wait(int timeoutMs);
  int Pid() const { return FPid; }

 private:
  ProcessHandle(int pid, int handle);

  int FPid;
  int FHandle;  // a pidfd, or -1 where the system has none (then kill(pid, 0) polls)
};

// Opens the process and waits at most `timeoutMs` milliseconds for it to end.
WaitResult WaitForProcess(int pid, int timeoutMs);

// True when a process of that id exists and has not ended.
bool ProcessExists(int pid);

// Starts a program directly (never through a shell) with the arguments given
// (the program's own path is passed as its first argument). The child starts
// in `workingDir` (the current folder when empty), with this process's
// environment, all signals at their default handling and none blocked.
// Returns its process id; throws EOSError when it cannot be started (also
// when the program file is missing or not executable).
int StartProcess(const std::string& path, const std::vector<std::string>& args,
                 const std::string& workingDir = std::string());

// Waits for a child of this process to end and reaps it. Returns its exit
// code, or 128 + the signal number when a signal ended it. Throws EOSError
// when `pid` is not a child of this process.
int WaitForChildExit(int pid);

// Ends a process at once (SIGKILL). Throws EOSError when it cannot (no such
// process, not permitted, or an id <= 0).
void TerminateProcess(int pid);

}  // namespace platform
