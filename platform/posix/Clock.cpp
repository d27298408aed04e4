#include "platform/Clock.h"

#include <time.h>

#include <cmath>

namespace platform {
namespace {

constexpr int64_t kMillisecondsPerDay = 86400000;
// Days from 1899-12-30 to 1970-01-01.
constexpr int64_t kUnixEpochDays = 25569;

// The offset of local time from UTC at a UTC moment, in seconds.
int64_t OffsetAt(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  localtime_r(&t, &local);
  return local.tm_gmtoff;
}

// OffsetAt, remembered for the last quarter of an hour each thread asked about. A zone's
// offset changes at its transitions, never twice within a quarter of an hour, so one found at
// both ends of a quarter holds for all of it: the files of a folder written within minutes
// cost two look-ups instead of one each (and the C library's takes a process-wide lock).
int64_t CachedOffsetAt(int64_t seconds) {
  constexpr int64_t kQuarter = 900;
  constexpr int64_t kFarMoment = int64_t{1} << 40;  // beyond any file time, and no overflow
  if (seconds <= -kFarMoment || seconds >= kFarMoment) return OffsetAt(seconds);
  struct Known {
    int64_t quarter = -kFarMoment;
    int64_t offset = 0;
  };
  thread_local Known known;
  const int64_t quarter = seconds / kQuarter - (seconds % kQuarter < 0 ? 1 : 0);
  if (quarter == known.quarter) return known.offset;
  const int64_t offset = OffsetAt(seconds);
  if (OffsetAt(quarter * kQuarter) == offset &&
      OffsetAt(quarter * kQuarter + kQuarter - 1) == offset) {
    known = {quarter, offset};
  }
  return offset;
}

// Local wall-clock milliseconds since 1970-01-01 for a UTC moment.
int64_t LocalMilliseconds(int64_t seconds, int64_t nanoseconds) {
  return (seconds + CachedOffsetAt(seconds)) * 1000 + nanoseconds / 1000000;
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
