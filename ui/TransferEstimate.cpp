/*
 * Estimates speed and time left from a short queue of time and byte-count pairs. Start seeds it
 * with a zero count, Sample extends and trims it, and TimeLeft divides the remaining bytes by
 * Rate.
 */
#include "ui/TransferEstimate.h"

#include <cmath>

void TTransferEstimate::Start(TClock::time_point at, uint64_t total) {
  FStart = at;
  FTotal = total;
  FSamples.clear();
  FSamples.push_back({at, 0});
}

void TTransferEstimate::Sample(TClock::time_point at, uint64_t done) {
  if (FSamples.empty()) Start(at, FTotal);
  // A time that does not advance changes only the count, so the queue stays in strictly rising
  // time order.
  if (at <= FSamples.back().at) {
    FSamples.back().done = done;
  } else {
    FSamples.push_back({at, done});
  }
  // One sample at or before the window's start stays, so that the window
  // always spans kRateWindow once the transfer has run that long.
  while (FSamples.size() > 2 && FSamples[1].at <= at - kRateWindow) FSamples.pop_front();
}

double TTransferEstimate::Rate() const {
  if (FSamples.size() < 2) return 0;
  const TSample& first = FSamples.front();
  const TSample& last = FSamples.back();
  const double seconds = std::chrono::duration<double>(last.at - first.at).count();
  // The counts are unsigned, so a count that fell would wrap to a huge difference.
  if (seconds <= 0 || last.done < first.done) return 0;
  return static_cast<double>(last.done - first.done) / seconds;
}

std::optional<std::chrono::seconds> TTransferEstimate::TimeLeft() const {
  if (FTotal == 0 || FSamples.empty()) return std::nullopt;
  const uint64_t done = Done();
  if (done >= FTotal) return std::chrono::seconds(0);
  if (done == 0 || FSamples.back().at - FStart < kSettleTime) return std::nullopt;
  const double rate = Rate();
  if (rate <= 0) return std::nullopt;
  // 600 bytes left at 250 per second is 2.4, told as 3 seconds.
  return std::chrono::seconds(
      static_cast<int64_t>(std::ceil(static_cast<double>(FTotal - done) / rate)));
}
