#include "appserver/UpdateSummaries.h"

#include <algorithm>

#include "platform/Clock.h"

namespace {

std::string WorkstationKey(const std::string& user, const std::string& peer) {
  return user + " " + peer;
}

}  // namespace

UpdateSummaries::UpdateSummaries(int64_t silentMs, MillisecondClock clock)
    : FSilentMs(silentMs), FClock(std::move(clock)) {}

int64_t UpdateSummaries::Now() const {
  return FClock ? FClock() : platform::MonotonicMilliseconds();
}

void UpdateSummaries::Reached(int64_t session, const std::string& sessionId,
                              const std::string& peer, const std::string& user,
                              const std::function<std::string()>& release) {
  std::lock_guard lock(FMutex);
  const int64_t now = Now();
  auto known = FUpdates.find(session);
  if (known != FUpdates.end()) {
    known->second.lastMs = now;
    return;
  }
  AbandonSilentLocked(now);
  Update update;
  update.sessionId = sessionId;
  update.peer = peer;
  update.user = user;
  update.to = release();
  auto reached = FReached.find(WorkstationKey(user, peer));
  if (reached != FReached.end()) update.from = reached->second;
  update.startMs = update.lastMs = update.queuedMs = now;
  FUpdates.emplace(session, std::move(update));
  FQueue.emplace_back(now, session);
}

void UpdateSummaries::Compared(int64_t session, const std::set<std::string>& copies,
                               size_t deletions) {
  std::lock_guard lock(FMutex);
  auto update = FUpdates.find(session);
  if (update == FUpdates.end()) return;
  Update& u = update->second;
  u.lastMs = Now();
  // A second comparison in the same run (a file changed while it was sent) adds to the list.
  u.compared = true;
  u.changed.insert(copies.begin(), copies.end());
  u.deletions = std::max(u.deletions, deletions);
}

void UpdateSummaries::Sent(int64_t session, const std::string& name, uint64_t length, bool last) {
  std::lock_guard lock(FMutex);
  auto update = FUpdates.find(session);
  if (update == FUpdates.end()) return;
  Update& u = update->second;
  u.lastMs = Now();
  u.bytes += length;
  if (last) u.sent.insert(name);
}

void UpdateSummaries::Ended(int64_t session) {
  std::lock_guard lock(FMutex);
  auto update = FUpdates.find(session);
  if (update != FUpdates.end()) EndLocked(update, false);
}

std::string UpdateSummaries::ReachedRelease(const std::string& user, const std::string& peer) {
  std::lock_guard lock(FMutex);
  auto reached = FReached.find(WorkstationKey(user, peer));
  return reached == FReached.end() ? "-" : reached->second;
}

void UpdateSummaries::EndLocked(std::unordered_map<int64_t, Update>::iterator update,
                                bool abandoned) {
  const Update& u = update->second;
  size_t changedSent = 0;
  for (const std::string& name : u.changed) changedSent += u.sent.count(name);
  std::string outcome;
  if (abandoned) {
    outcome = "abandoned";
  } else if (u.changed.empty() && u.deletions == 0) {
    outcome = "current";
  } else if (changedSent == u.changed.size()) {
    outcome = "complete";
  } else {
    outcome = "partial";
  }
  if (outcome == "current" || outcome == "complete") {
    if (FReached.size() >= kMostWorkstations) FReached.clear();
    FReached[WorkstationKey(u.user, u.peer)] = u.to;
  }
  if (FSink) {
    RequestLog::UpdateLine line;
    line.peer = u.peer;
    line.sessionId = u.sessionId;
    line.user = u.user;
    line.from = outcome == "current" ? u.to : u.from;
    line.to = u.to;
    line.filesSent = changedSent;
    line.filesChanged = u.changed.size();
    line.bytes = u.bytes;
    line.milliseconds = u.lastMs - u.startMs;
    line.outcome = outcome;
    FSink(line);
  }
  FUpdates.erase(update);
}

void UpdateSummaries::AbandonSilentLocked(int64_t nowMs) {
  // An update heard from since it was queued goes to the back, to be looked at again once it
  // may have been silent long enough.
  size_t looked = FQueue.size();
  while (looked-- > 0 && !FQueue.empty() && nowMs - FQueue.front().first >= FSilentMs) {
    const auto [queued, session] = FQueue.front();
    FQueue.pop_front();
    auto update = FUpdates.find(session);
    if (update == FUpdates.end() || update->second.queuedMs != queued) continue;
    if (nowMs - update->second.lastMs >= FSilentMs) {
      EndLocked(update, true);
    } else {
      update->second.queuedMs = update->second.lastMs;
      FQueue.emplace_back(update->second.lastMs, session);
    }
  }
}
