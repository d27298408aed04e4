#include "updater/UnattendedReconnect.h"

#include <algorithm>
#include <string>
#include <utility>

#include "launch/RunLog.h"

TUnattendedReconnect::TUnattendedReconnect(std::function<int64_t()> clock,
                                           std::function<void(int64_t)> pause)
    : FClock(std::move(clock)), FPause(std::move(pause)) {}

bool TUnattendedReconnect::Answer() {
  const int64_t now = FClock();
  while (!FLosses.empty() && now - FLosses.front() >= kWindowMs) FLosses.pop_front();
  FLosses.push_back(now);
  const int attempt = static_cast<int>(FLosses.size());
  if (attempt > kAttempts) {
    WriteLog("Connection lost " + std::to_string(attempt) + " times within " +
             std::to_string(kWindowMs / 1000) + " s: update given up");
    return false;
  }
  const int64_t pause = std::min(kFirstPauseMs << (attempt - 1), kLongestPauseMs);
  WriteLog("Connection lost: reconnecting in " + std::to_string(pause) + " ms (attempt " +
           std::to_string(attempt) + " of " + std::to_string(kAttempts) + ")");
  FPause(pause);
  return true;
}
