/*
 * Delays repeated logins by counting attempts per user name and per peer address in one map under
 * one mutex. Admit either returns a wait or counts the attempt as a failure of both keys; the
 * caller then reports the outcome through Succeeded, which takes the count back, or Failed, which
 * notes the time. Stale entries are ignored when read and swept out now and then.
 */
#include "appserver/LoginThrottle.h"

#include <algorithm>
#include <utility>

namespace {

// Stale keys are looked for once in this many admitted attempts.
constexpr uint64_t kSweepEvery = 1024;

// The prefixes keep a user name apart from an equal peer address, and tell DelayAfter which
// allowance applies. An empty key is neither delayed nor counted.
std::string UserKey(const std::string& user) { return user.empty() ? "" : "u:" + user; }
std::string PeerKey(const std::string& peer) { return peer.empty() ? "" : "p:" + peer; }

}  // namespace

LoginThrottle::LoginThrottle(Settings settings, MillisecondClock clock)
    : FSettings(settings), FClock(std::move(clock)) {}

int64_t LoginThrottle::Admit(const std::string& user, const std::string& peer) {
  const std::string keys[] = {UserKey(user), PeerKey(peer)};
  std::lock_guard lock(FMutex);
  const int64_t now = FClock();
  int64_t wait = 0;
  // Both keys are checked before either is counted, so a refused attempt does not lengthen any
  // delay.
  for (const std::string& key : keys) wait = std::max(wait, WaitLocked(key, now));
  if (wait > 0) return wait;
  for (const std::string& key : keys) CountLocked(key, now);
  if (++FAdmitted % kSweepEvery == 0) ForgetStaleLocked(now);
  return 0;
}

void LoginThrottle::Succeeded(const std::string& user, const std::string& peer) {
  std::lock_guard lock(FMutex);
  if (!user.empty()) FEntries.erase(UserKey(user));
  auto found = FEntries.find(PeerKey(peer));
  if (found == FEntries.end()) return;
  Entry& entry = found->second;
  // With 20 free failures, a peer at 22 goes back to 21 and waits 1000 ms from its last failure.
  if (--entry.failures <= 0) {
    FEntries.erase(found);
    return;
  }
  // The delay the peer had before this attempt was counted.
  entry.allowedAtMs = entry.lastFailureMs + DelayAfter(found->first, entry.failures);
}

void LoginThrottle::Failed(const std::string& user, const std::string& peer) {
  std::lock_guard lock(FMutex);
  const int64_t now = FClock();
  for (const std::string& key : {UserKey(user), PeerKey(peer)}) {
    // The count and the delay were set on admission; this time only serves Succeeded when it
    // restores the peer's delay.
    if (auto found = FEntries.find(key); found != FEntries.end()) found->second.lastFailureMs = now;
  }
}

int64_t LoginThrottle::DelayAfter(const std::string& key, int failures) const {
  const int free = key.starts_with("u:") ? FSettings.userFreeFailures : FSettings.peerFreeFailures;
  const int beyond = failures - free;
  if (beyond <= 0) return 0;
  // With the default settings a user's 4th failure gives 1000 ms, the 5th 2000, and the 10th
  // 64000, cut to 60000. Stopping at the cap also keeps the doubling from overflowing at high
  // counts.
  int64_t delay = FSettings.firstDelayMs;
  for (int i = 1; i < beyond && delay < FSettings.maxDelayMs; ++i) delay *= 2;
  return std::min(delay, FSettings.maxDelayMs);
}

int64_t LoginThrottle::WaitLocked(const std::string& key, int64_t nowMs) const {
  if (key.empty()) return 0;
  auto found = FEntries.find(key);
  if (found == FEntries.end() || nowMs - found->second.lastMs >= FSettings.forgetMs) return 0;
  return std::max<int64_t>(found->second.allowedAtMs - nowMs, 0);
}

void LoginThrottle::CountLocked(const std::string& key, int64_t nowMs) {
  if (key.empty()) return;
  Entry& entry = FEntries[key];
  if (nowMs - entry.lastMs >= FSettings.forgetMs) entry = Entry{};
  entry.lastMs = nowMs;
  ++entry.failures;
  entry.allowedAtMs = nowMs + DelayAfter(key, entry.failures);
}

void LoginThrottle::ForgetStaleLocked(int64_t nowMs) {
  std::erase_if(FEntries, [&](const auto& entry) {
    return nowMs - entry.second.lastMs >= FSettings.forgetMs;
  });
}
