#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "appserver/RequestLog.h"
#include "appserver/ServerClock.h"

// What each update session has done so far, for the one request log line that sums it up
// (RequestLog::UpdateLine). An update begins when its session first reaches the master and
// ends with the session's logout; one whose session falls silent for the session's idle time
// (and so ends without a logout) is written as "abandoned" when the next update begins. The
// outcomes, as the server sees them: "current" (the change list was empty, or the client asked for
// nothing but the signed metadata), "complete" (every file of the change list was sent to its end),
// "partial" (the session ended before that).
//
// Where the client's release came from is known when its change list was empty (it is on
// the release it compared with), and otherwise from the last update this workstation (user
// and address) ended with "current" or "complete" since the server started.
//
// Owned by the update service; shared by every request thread; all members are thread-safe.
class UpdateSummaries {
 public:
  using Sink = std::function<void(const RequestLog::UpdateLine&)>;

  // `silentMs`: how long an update may go without a request before it counts as abandoned.
  explicit UpdateSummaries(int64_t silentMs, MillisecondClock clock = nullptr);

  // Where the lines go (nothing written while none is set). Set before requests are served.
  void SetSink(Sink sink) { FSink = std::move(sink); }

  // The session reached the master; `release` names the release it is served from (asked
  // only when the update begins).
  void Reached(int64_t session, const std::string& sessionId, const std::string& peer,
               const std::string& user, const std::function<std::string()>& release);

  // The change list sent to the session: the (case-folded) names to copy, and how many
  // names it deletes.
  void Compared(int64_t session, const std::set<std::string>& copies, size_t deletions);

  // A chunk of `length` file bytes of the file `name` (case-folded) was sent; `last`: it
  // ends the file.
  void Sent(int64_t session, const std::string& name, uint64_t length, bool last);

  // The session ended: its update's line is written.
  void Ended(int64_t session);

  // The release the workstation reached last, "-" when not known.
  std::string ReachedRelease(const std::string& user, const std::string& peer);

 private:
  struct Update {
    std::string sessionId;
    std::string peer;
    std::string user;
    std::string from = "-";
    std::string to;
    bool compared = false;
    std::set<std::string> changed;  // to copy
    size_t deletions = 0;
    std::set<std::string> sent;  // to their end
    uint64_t bytes = 0;
    int64_t startMs = 0;
    int64_t lastMs = 0;
    int64_t queuedMs = 0;  // its place in FQueue
  };

  int64_t Now() const;
  // Writes the update's line and forgets it. REQUIRES: FMutex held.
  void EndLocked(std::unordered_map<int64_t, Update>::iterator update, bool abandoned);
  void AbandonSilentLocked(int64_t nowMs);

  static constexpr size_t kMostWorkstations = 65536;

  const int64_t FSilentMs;
  MillisecondClock FClock;
  Sink FSink;
  std::mutex FMutex;
  std::unordered_map<int64_t, Update> FUpdates;
  // (queued at, session): every update in the order of its start or of its last look.
  std::deque<std::pair<int64_t, int64_t>> FQueue;
  std::unordered_map<std::string, std::string> FReached;  // "user peer" -> release
};
