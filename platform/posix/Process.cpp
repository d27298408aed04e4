/*
 * Starts programs, waits for processes and kills them, all by process id. Waiting goes through
 * ProcessHandle, which holds a pidfd where the kernel offers one and otherwise polls with
 * kill(pid, 0) and /proc; WaitForProcess and ProcessExists are thin layers over it. A process from
 * StartProcess is a child of the caller and stays a zombie after its end until WaitForChildExit
 * reaps it. OS failures leave as EOSError through ThrowOSError.
 */
#include "platform/Process.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "platform/Clock.h"
#include "platform/posix/PosixError.h"

extern char** environ;

namespace platform {
namespace {

// Used only without a pidfd: the end of a process is then noticed up to about this much late.
constexpr int kPollStepMs = 20;

// True when the process is a zombie: ended, but not yet reaped by its parent.
bool IsZombie(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // "pid (command) S ..." where the command may hold spaces and parentheses.
  size_t close = line.rfind(')');
  // In "42 (a) b) Z 1" the last ')' is at index 8, so the state letter is at 10; the first ')'
  // would give 'b' instead.
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Whether a process of that id is present and running, by kill(pid, 0).
bool IsRunning(int pid) {
  // EPERM still proves that the process exists; it merely belongs to another user.
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  // kill() succeeds on a zombie, so without this test a polling wait for an unreaped child would
  // not end.
  return !IsZombie(pid);
}

int OpenPidFd(int pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

// ----------------------------------------------------------- ProcessHandle

ProcessHandle::ProcessHandle(int pid, int handle) : FPid(pid), FHandle(handle) {}

ProcessHandle::~ProcessHandle() {
  if (FHandle >= 0) close(FHandle);
}

std::unique_ptr<ProcessHandle> ProcessHandle::Open(int pid) {
  // kill() in the fallback below would read 0 and negative ids as process groups.
  if (pid <= 0) return nullptr;
  int fd = OpenPidFd(pid);
  if (fd >= 0) {
    // pidfd_open marks the descriptor close-on-exec: started programs do not
    // inherit it.
    return std::unique_ptr<ProcessHandle>(new ProcessHandle(pid, fd));
  }
  if (errno != ENOSYS) return nullptr;  // ESRCH and the like: no such process
  if (kill(pid, 0) != 0 && errno != EPERM) return nullptr;
  // The handle -1 selects polling in Wait and leaves the destructor nothing to close.
  return std::unique_ptr<ProcessHandle>(new ProcessHandle(pid, -1));
}

// A negative timeout waits without limit and 0 looks once. The deadline is fixed at the start, so
// polls interrupted by signals do not lengthen the wait.
bool ProcessHandle::Wait(int timeoutMs) {
  int64_t deadline = MonotonicMilliseconds() + timeoutMs;
  for (;;) {
    int64_t left = timeoutMs < 0 ? -1 : std::max<int64_t>(0, deadline - MonotonicMilliseconds());
    if (FHandle >= 0) {
      struct pollfd entry {};
      entry.fd = FHandle;
      entry.events = POLLIN;
      // A pidfd becomes readable when its process ends, even before it is reaped.
      int ready = poll(&entry, 1, static_cast<int>(left));
      if (ready > 0) return true;
      if (ready == 0) return false;
      if (errno != EINTR) ThrowOSError("process " + std::to_string(FPid), errno);
    } else {
      // Tested before the time left, so a timeout of 0 still gets one look. With 50 ms left the
      // sleeps are about 20, 20 and 10 ms.
      if (!IsRunning(FPid)) return true;
      if (left == 0) return false;
      SleepMilliseconds(left < 0 ? kPollStepMs : std::min<int64_t>(left, kPollStepMs));
    }
  }
}

WaitResult WaitForProcess(int pid, int timeoutMs) {
  std::unique_ptr<ProcessHandle> process = ProcessHandle::Open(pid);
  if (!process) return WaitResult::NoSuchProcess;
  return process->Wait(timeoutMs) ? WaitResult::Ended : WaitResult::TimedOut;
}

bool ProcessExists(int pid) { return WaitForProcess(pid, 0) == WaitResult::TimedOut; }

// --------------------------------------------------------- start and reap

int StartProcess(const std::string& path, const std::vector<std::string>& args,
                 const std::string& workingDir) {
  // The pointers refer to the caller's strings, which outlive the spawn call; argv[0] is the path
  // itself.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  int error = posix_spawn_file_actions_init(&actions);
  if (error != 0) ThrowOSError(path, error);
  error = posix_spawnattr_init(&attributes);
  if (error != 0) {
    posix_spawn_file_actions_destroy(&actions);
    ThrowOSError(path, error);
  }
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  // Ignored signals and the signal mask would otherwise pass through exec into the new program.
  error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (error == 0) error = posix_spawnattr_setsigdefault(&attributes, &all);
  if (error == 0) error = posix_spawnattr_setsigmask(&attributes, &none);
  if (error == 0 && !workingDir.empty()) {
    error = posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
  }
  pid_t pid = 0;
  if (error == 0) {
    error = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  }
  // Reached on success and failure alike, so both objects are released before the throw.
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) ThrowOSError(path, error);
  return static_cast<int>(pid);
}

int WaitForChildExit(int pid) {
  // waitpid() reads 0 and negative ids as "any child" or a group and could reap the wrong one.
  if (pid <= 0) ThrowOSError("process " + std::to_string(pid), ECHILD);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) ThrowOSError("process " + std::to_string(pid), errno);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // The shell's convention: a child ended by SIGKILL (9) answers 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void TerminateProcess(int pid) {
  // kill() reads 0 and negative ids as process groups: never pass them on.
  if (pid <= 0) ThrowOSError("process " + std::to_string(pid), ESRCH);
  if (kill(pid, SIGKILL) != 0) ThrowOSError("process " + std::to_string(pid), errno);
}

}  // namespace platform
