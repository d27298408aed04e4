#include "platform/Clock.h"

#include <time.h>

#include <cmath>

namespace platform {
namespace {

constexpr int64_t kMillisecondsPerDay = 86400000;
// Days from 1899-12-30 to 1970-01-01.
constexpr int64_t kUnixEpochDays = 25569;

// Local wall-clock milliseconds since 1970-01-01 for a UTC moment.
int64_t LocalMilliseconds(int64_t seconds, int64_t nanoseconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  localtime_r(&t, &local);
  return (seconds + local.tm_gmtoff) * 1000 + nanoseconds / 1000000;
}

}  // namespace

TDateTime UnixToLocalDateTime(int64_t seconds, int64_t nanoseconds) {
  int64_t ms = LocalMilliseconds(seconds, nanoseconds);
  int64_t days = ms / kMillisecondsPerDay - (ms % kMillisecondsPerDay < 0 ? 1 : 0);
  int64_t msOfDay = ms - days * kMillisecondsPerDay;
  return static_cast<double>(days + kUnixEpochDays) +
         static_cast<double>(msOfDay) / kMillisecondsPerDay;
}

int64_t LocalDateTimeToUnixNanoseconds(TDateTime value) {
  double days = std::floor(value);
  int64_t msOfDay = std::llround((value - days) * kMillisecondsPerDay);
  int64_t localMs = (static_cast<int64_t>(days) - kUnixEpochDays) * kMillisecondsPerDay + msOfDay;
  // Find the UTC moment whose local time is localMs: the offset at the guess,
  // corrected once for a guess that lands on the other side of a DST change.
  int64_t localSeconds = localMs / 1000 - (localMs % 1000 < 0 ? 1 : 0);
  int64_t subMs = localMs - localSeconds * 1000;
  time_t guess = static_cast<time_t>(localSeconds);
  struct tm local {};
  localtime_r(&guess, &local);
  time_t moment = guess - local.tm_gmtoff;
  localtime_r(&moment, &local);
  moment = guess - local.tm_gmtoff;
  return static_cast<int64_t>(moment) * 1000000000 + subMs * 1000000;
}

TDateTime Now() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return UnixToLocalDateTime(ts.tv_sec, ts.tv_nsec);
}

int64_t UnixNanosecondsNow() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void SleepMilliseconds(int64_t milliseconds) {
  if (milliseconds <= 0) return;
  struct timespec ts {};
  ts.tv_sec = milliseconds / 1000;
  ts.tv_nsec = (milliseconds % 1000) * 1000000;
  while (nanosleep(&ts, &ts) != 0) {
  }
}

int64_t MonotonicMilliseconds() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace platform
