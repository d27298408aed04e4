#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>

#include "platform/Clock.h"

namespace platform {

// The times futimens and utimensat take to set a file's last-write time to
// `time` (local date-time) to the nanosecond, leaving its access time alone.
inline std::array<struct timespec, 2> LastWriteTimes(TDateTime time) {
  int64_t nanoseconds = LocalDateTimeToUnixNanoseconds(time);
  int64_t seconds = nanoseconds / 1000000000;
  int64_t remainder = nanoseconds % 1000000000;
  if (remainder < 0) {
    remainder += 1000000000;
    --seconds;
  }
  std::array<struct timespec, 2> times{};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = static_cast<long>(remainder);
  return times;
}

}  // namespace platform
