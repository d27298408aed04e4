/*
 * Answers questions about the terminal behind a standard stream: its width, whether there is one,
 * and whether this process's group owns it. The system is asked afresh on each call and no state
 * is kept.
 */
#include "platform/Terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

namespace {

int Descriptor(StandardStream stream) {
  switch (stream) {
    case StandardStream::Input:
      return STDIN_FILENO;
    case StandardStream::Output:
      return STDOUT_FILENO;
    case StandardStream::Error:
      return STDERR_FILENO;
  }
  return STDERR_FILENO;
}

}  // namespace

int TerminalColumns(StandardStream stream) {
  struct winsize size {};
  // A stream redirected to a file or pipe fails here, so 0 means an unknown width.
  if (ioctl(Descriptor(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool IsTerminalForeground(StandardStream stream) {
  const int fd = Descriptor(stream);
  // Without a terminal there is no owner to compete with, so a redirected stream counts as
  // foreground.
  if (isatty(fd) != 1) return true;
  const pid_t owner = tcgetpgrp(fd);
  // A terminal that tells no owner is not taken from anybody.
  return owner < 0 || owner == getpgrp();
}

bool IsTerminal(StandardStream stream) {
  switch (stream) {
    case StandardStream::Input:
      return isatty(STDIN_FILENO) == 1;
    case StandardStream::Output:
      return isatty(STDOUT_FILENO) == 1;
    case StandardStream::Error:
      return isatty(STDERR_FILENO) == 1;
  }
  return false;
}

}  // namespace platform
