#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "appserver/ServerClock.h"
#include "appserver/SharedJobs.h"

// The background jobs of a server. A job is a task whose answer is computed when it is
// started but delivered only after the job's running time has passed: until then status
// queries report progress, afterwards the job is complete and its answer can be fetched
// once. A job belongs to the session that started it; other sessions do not see it.
// A finished job whose answer is not fetched is dropped once its keeping time has passed,
// and the answers one session's jobs hold together are capped.
//
// With a shared store (a fleet of instances) the jobs live there instead, so that any
// instance answers for them; the clock then is the store's.
//
// Owned by the server core; shared by every request thread; all members are thread-safe.
class JobTable {
 public:
  // The answer a job delivers: result text and how to encode it.
  struct Answer {
    std::string text;
    bool compress = false;
    bool damage = false;
  };

  // A status record, as the client reads it.
  struct Status {
    int workAmount = 0;
    int completion = 0;
    std::string taskName;

    bool Complete() const { return completion >= workAmount; }
  };

  // The work amount of every job; completion runs from 0 to it.
  static constexpr int kWorkAmount = 100;

  struct Limits {
    int64_t keepMs = 10 * 60 * 1000;               // after completion, until dropped
    size_t maxBytesPerSession = 64 * 1024 * 1024;  // answer bytes of one session's jobs
  };

  JobTable();
  // `clock` null: the monotonic clock. `shared` null: the jobs are this table's own.
  JobTable(Limits limits, MillisecondClock clock, std::shared_ptr<SharedJobStore> shared = nullptr);

  // Starts a job that completes `durationMs` milliseconds from now; returns its number.
  // Throws ETaskRefused (kBadRequest) when the session's jobs would hold more answer bytes
  // than allowed.
  int Start(int64_t sessionId, std::string taskName, int durationMs, Answer answer);

  // Throws ETaskRefused (kUnknownJob) when the session has no such job.
  Status GetStatus(int64_t sessionId, int jobId);

  // The answer of a complete job, which is then forgotten. Throws ETaskRefused
  // (kUnknownJob) for an unknown job or one that is still running.
  Answer Fetch(int64_t sessionId, int jobId);

  // Cancels a running job: it completes at once and its answer becomes a refusal
  // (kJobCancelled). False when the session has no such job or it is already complete.
  bool Cancel(int64_t sessionId, int jobId);

  // Forgets every job of a session (at logout).
  void DropSession(int64_t sessionId);

  // The jobs held: running, or finished and not yet fetched or dropped.
  size_t Count();

 private:
  struct Job {
    int64_t sessionId = 0;
    std::string taskName;
    int64_t startedMs = 0;
    int durationMs = 0;
    bool cancelled = false;
    int64_t dropAtMs = 0;  // when it is dropped unless fetched
    Answer answer;
  };

  const Job& FindLocked(int64_t sessionId, int jobId) const;
  static int Completion(const Job& job, int64_t nowMs);
  void DropExpiredLocked(int64_t nowMs);
  void EraseLocked(std::map<int, Job>::iterator job);

  [[noreturn]] void RefuseBytes(size_t heldBefore) const;

  Limits FLimits;
  MillisecondClock FClock;
  std::shared_ptr<SharedJobStore> FShared;
  mutable std::mutex FMutex;
  std::map<int, Job> FJobs;
  std::set<std::pair<int64_t, int>> FByDropTime;      // (drop time, job)
  std::unordered_map<int64_t, size_t> FSessionBytes;  // session -> answer bytes held
  int FNextId = 1;
};
