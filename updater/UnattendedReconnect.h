#pragma once

#include <cstdint>
#include <deque>
#include <functional>

// The answer of an update in update mode to the question whether to reconnect after a
// lost connection. Nobody is there to ask, and the connection is most often lost because
// one server of several went away (a gateway then passes the next request to another) or
// because the network blinked: the answer is Yes, after a pause, so that the request runs
// again and the update finishes in the same run. Only when the connection has been lost
// more than kAttempts times within kWindowMs is the answer No: the run then ends as a
// failed update and the client is started again, as before.
//
// The pauses grow with each loss in the window (kFirstPauseMs, doubled, at most
// kLongestPauseMs) and keep the windows alive while they last.
//
// One object per process, used by the main thread alone.
class TUnattendedReconnect {
 public:
  static constexpr int kAttempts = 5;
  static constexpr int64_t kWindowMs = 120 * 1000;
  static constexpr int64_t kFirstPauseMs = 250;
  static constexpr int64_t kLongestPauseMs = 4000;

  // `clock` gives monotonic milliseconds; `pause` waits that many milliseconds.
  TUnattendedReconnect(std::function<int64_t()> clock, std::function<void(int64_t)> pause);

  // True: reconnect (after the pause). Logs the decision.
  bool Answer();

 private:
  std::function<int64_t()> FClock;
  std::function<void(int64_t)> FPause;
  std::deque<int64_t> FLosses;  // times of the losses within the window
};
