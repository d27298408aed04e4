#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

// How many chunk requests may be outstanding at once when the number follows
// the link, between kLeastWindow and the widest window given. A window that a
// link's buffer cannot hold loses the ends of replies, and each such loss
// stalls its connection until the sender's retransmission timer fires, so
// that more requests in flight fetch less.
//
// Each full chunk's time from its request to the end of its reply is set
// against the quickest one so far: with n requests in flight, n times the
// share of its time beyond the quickest is about how many replies queued in
// some buffer ahead of it. Once per window's worth of such replies their mean
// is weighed: more than kMostQueued narrows the window by one, fewer than
// kLeastQueued widens it by one. The window starts narrow; on a short round
// trip it stays at a few chunks, which fill the link, and over a long one it
// widens until the link is full. The margins leave room for the jitter of a
// long link: one queued reply more or less is no reason to move.
//
// Pure arithmetic, no clock of its own: the caller measures. Not thread-safe;
// its owner guards it (ChunkPrefetcher under its lock).
class LinkWindow {
 public:
  // The narrowest window, where it starts.
  static constexpr size_t kLeastWindow = 2;
  // Replies queued ahead of a chunk above which the window narrows, and below
  // which it widens.
  static constexpr double kMostQueued = 3.0;
  static constexpr double kLeastQueued = 1.5;

  // A window of at most `widest` requests that starts at kLeastWindow (or
  // `widest` when that is narrower).
  explicit LinkWindow(size_t widest);

  // How many requests may be outstanding now.
  size_t Current() const { return FCurrent; }

  // A full chunk took `took` from its request to the end of its reply while
  // `inFlight` requests (itself among them) were on their way. Returns true
  // when the window widened by it. A time that is not positive is ignored.
  bool NoteFullChunk(std::chrono::steady_clock::duration took, size_t inFlight);

 private:
  size_t FWidest;
  size_t FCurrent;
  std::optional<std::chrono::steady_clock::duration> FQuickest;  // of a full chunk so far
  size_t FSinceStep = 0;  // full chunks timed since the window was last weighed
  double FQueuedSum = 0;  // and the replies queued ahead of them, added up
};
