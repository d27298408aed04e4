/*
 * Answers questions about the standard streams and reads a secret from standard input without
 * showing it. Each call asks the terminal driver afresh, so redirection simply shows up as "not a
 * terminal".
 */
#include "platform/Terminal.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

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
  if (ioctl(Descriptor(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

// A stream that is no terminal counts as foreground; otherwise this process's group must own the
// terminal.
bool IsTerminalForeground(StandardStream stream) {
  const int fd = Descriptor(stream);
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

// End of input before any character gives nullopt, while an empty line gives an empty string.
std::optional<std::string> ReadSecretLine(const std::string& prompt) {
  const bool terminal = isatty(STDIN_FILENO) == 1;
  termios saved{};
  const bool quiet = terminal && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
  }
  if (quiet) {
    termios silent = saved;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // With ECHO off, ECHONL still shows the newline, so later output starts on a fresh line.
    silent.c_lflag |= ECHONL;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
  }
  std::string line;
  const bool read = static_cast<bool>(std::getline(std::cin, line));
  // Echo is restored before the result is examined, so a failed read does not leave the terminal
  // silent.
  if (quiet) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (!read) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace platform
