#pragma once

#include <cstdint>

// The platform date-time: days since 1899-12-30 in local time, the time of
// day as the fraction. Zero stands for "no date".
using TDateTime = double;

namespace platform {

// The current local date and time, to the millisecond.
TDateTime Now();

// Converts a moment of the system clock (seconds and nanoseconds since the
// Unix epoch, UTC) to local date-time, to the millisecond (rounded down).
TDateTime UnixToLocalDateTime(int64_t seconds, int64_t nanoseconds);

// The inverse of UnixToLocalDateTime: the UTC moment of a local date-time,
// in nanoseconds since the Unix epoch.
int64_t LocalDateTimeToUnixNanoseconds(TDateTime value);

// The present moment of the system clock (the clock file times are taken
// from), in nanoseconds since the Unix epoch (UTC).
int64_t UnixNanosecondsNow();

// Sleeps the calling thread.
void SleepMilliseconds(int64_t milliseconds);

// A monotonic clock for measuring waits, in milliseconds.
int64_t MonotonicMilliseconds();

}  // namespace platform
