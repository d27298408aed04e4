#include "platform/Terminal.h"

#include <unistd.h>

namespace platform {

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
