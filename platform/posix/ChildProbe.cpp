/*
 * Runs a callback in a forked copy of the process and returns its exit status, so changes the
 * callback makes to memory do not reach the parent.
 */
#include "platform/ChildProbe.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

int RunInChildProcess(const std::function<int()>& body, bool quiet) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (quiet) {
      int null = open("/dev/null", O_WRONLY);
      if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
      }
    }
    int result = 1;
    try {
      result = body();
    } catch (...) {
      result = 1;
    }
    // No destructors or exit handlers of the parent's objects in the copy.
    _exit(result);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // Only the low eight bits of the result survive: 256 arrives as 0. A child ended by a signal
  // gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace platform
