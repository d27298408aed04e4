/*
 * Maps each session to a shared MasterFolder, resolving the master's symbolic link only when the
 * session has no live pin. Pins own their release, while the table by real path holds weak
 * references, so a folder object lasts as long as a pin, the latest link target or a caller needs
 * it.
 */
#include "appserver/ReleasePins.h"

#include "platform/Clock.h"
#include "platform/Errors.h"
#include "platform/FileQueries.h"
#include "platform/LinkSafety.h"

ReleasePins::ReleasePins(const std::string& master, bool keepListings, int64_t graceMs,
                         MillisecondClock clock)
    : FKeepListings(keepListings),
      FGraceMs(graceMs),
      FClock(std::move(clock)),
      FConfigured(std::make_shared<MasterFolder>(master, keepListings)) {}

int64_t ReleasePins::Now() const { return FClock ? FClock() : platform::MonotonicMilliseconds(); }

std::shared_ptr<MasterFolder> ReleasePins::CurrentLocked() {
  const std::string& root = FConfigured->Root();
  if (root.empty() || !platform::IsSymbolicLink(root)) return FConfigured;
  std::string real;
  try {
    real = platform::RealPath(root);
  } catch (const EOSError&) {
    return FConfigured;  // a dangling link: refused as an unreadable master
  }
  if (FCurrent && FCurrent->Root() == real) return FCurrent;
  std::shared_ptr<MasterFolder> release = FReleases[real].lock();
  if (!release) {
    release = std::make_shared<MasterFolder>(real, FKeepListings);
    FReleases[real] = release;
  }
  // Replacing FCurrent may drop the last owner of the previous release, so this comes before the
  // sweep, which can then erase its entry.
  FCurrent = release;
  // Releases nobody holds any more are forgotten with their watches.
  for (auto at = FReleases.begin(); at != FReleases.end();) {
    at = at->second.expired() ? FReleases.erase(at) : std::next(at);
  }
  return release;
}

std::shared_ptr<MasterFolder> ReleasePins::For(int64_t session) {
  std::lock_guard lock(FMutex);
  // Read under the lock, so that pin times enter FPinOrder in ascending order, as ExpireLocked
  // needs.
  const int64_t now = Now();
  ExpireLocked(now);
  auto pinned = FPins.find(session);
  if (pinned != FPins.end()) return pinned->second.release;
  std::shared_ptr<MasterFolder> release = CurrentLocked();
  FPins[session] = {release, now};
  FPinOrder.emplace_back(now, session);
  return release;
}

void ReleasePins::Forget(int64_t session) {
  std::lock_guard lock(FMutex);
  FPins.erase(session);
}

size_t ReleasePins::PinnedCount() {
  std::lock_guard lock(FMutex);
  return FPins.size();
}

// Stops at the first pin still within its grace time: with 1000 ms, a pin made at 500 goes at
// 1500. Forget leaves its queue entry behind, hence the comparison of times before erasing.
void ReleasePins::ExpireLocked(int64_t nowMs) {
  while (!FPinOrder.empty() && nowMs - FPinOrder.front().first >= FGraceMs) {
    const auto [since, session] = FPinOrder.front();
    FPinOrder.pop_front();
    // A session pinned again later keeps its newer pin.
    auto pinned = FPins.find(session);
    if (pinned != FPins.end() && pinned->second.sinceMs == since) FPins.erase(pinned);
  }
}
