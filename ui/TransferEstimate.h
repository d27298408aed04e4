#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

// The rate and the time left of a transfer whose whole size is known, from
// samples of the bytes done so far. The rate is taken over the last
// kRateWindow, so that it follows a link that speeds up or slows down
// without jumping at every sample; the time left is told only once the
// transfer has run kSettleTime and moved some bytes, since the first seconds
// (connections opening, the first files small) say little about the rest.
//
// A plain value; not thread-safe.
class TTransferEstimate {
 public:
  using TClock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kRateWindow{5};
  static constexpr std::chrono::seconds kSettleTime{2};

  // Starts over at `at` with `total` bytes to do (0: not known).
  void Start(TClock::time_point at, uint64_t total);
  // The bytes done by `at`. A count below the last one is taken as it is (a
  // file fetched again); samples at the same instant replace each other.
  void Sample(TClock::time_point at, uint64_t done);

  uint64_t Total() const { return FTotal; }
  uint64_t Done() const { return FSamples.empty() ? 0 : FSamples.back().done; }
  // Bytes per second over the last kRateWindow (since the start when it is
  // shorter); 0 before any time has passed.
  double Rate() const;
  // The time the rest takes at Rate(), rounded up to a whole second; nothing
  // while it cannot be told (no total, not settled, no bytes moved, or no
  // rate). Zero once everything is done.
  std::optional<std::chrono::seconds> TimeLeft() const;

 private:
  struct TSample {
    TClock::time_point at;
    uint64_t done;
  };
  TClock::time_point FStart{};
  uint64_t FTotal = 0;
  std::deque<TSample> FSamples;
};
