#include "platform/posix/PosixError.h"

#include <string.h>

#include "platform/Errors.h"

namespace platform {

std::string OSErrorText(int error) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not live in buffer.
  return strerror_r(error, buffer, sizeof buffer);
}

void ThrowOSError(const std::string& context, int error) {
  throw EOSError(context + ": " + OSErrorText(error), error);
}

void ThrowOSError(const std::string& from, const std::string& to, int error) {
  throw EOSError(from + " -> " + to + ": " + OSErrorText(error), error);
}

}  // namespace platform
