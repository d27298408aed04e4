/*
 * Steers the number of outstanding chunk requests by the mean of queued replies, weighed once per
 * window.
 */
#include "engine/LinkWindow.h"

#include <algorithm>

LinkWindow::LinkWindow(size_t widest) : FWidest(widest), FCurrent(std::min(widest, kLeastWindow)) {}

bool LinkWindow::NoteFullChunk(std::chrono::steady_clock::duration took, size_t inFlight) {
  if (took.count() <= 0) return false;
  if (!FQuickest || took < *FQuickest) FQuickest = took;
  const double beyond =
      static_cast<double>((took - *FQuickest).count()) / static_cast<double>(took.count());
  // With a quickest time of 100 ms, a 150 ms reply among 6 in flight adds 6 * 50 / 150 = 2.
  FQueuedSum += static_cast<double>(inFlight) * beyond;
  if (++FSinceStep < FCurrent) return false;
  // One reply held up by a stray delay does not move the window: their mean does.
  const double queued = FQueuedSum / static_cast<double>(FSinceStep);
  FSinceStep = 0;
  FQueuedSum = 0;
  // With FWidest 1 the floor is 1 as well, so the window stays there.
  if (queued > kMostQueued && FCurrent > std::min(kLeastWindow, FWidest)) {
    --FCurrent;
  } else if (queued < kLeastQueued && FCurrent < FWidest) {
    ++FCurrent;
    return true;
  }
  return false;
}
