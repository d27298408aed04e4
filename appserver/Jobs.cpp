/*
 * Holds the answers of tasks under job numbers, reports their progress and hands each answer out
 * once its running time is over. With a shared store, the calls that name a session go straight to
 * it. Otherwise one mutex guards three structures that must agree: the jobs, their index by drop
 * time, and the answer bytes per session. Jobs enter through Start and leave through EraseLocked,
 * which updates all three. No timer runs: progress is computed from the clock when asked for, and
 * expired jobs are dropped at the beginning of later calls. Methods ending in Locked expect the
 * mutex to be held.
 */
#include "appserver/Jobs.h"

#include <fmt/format.h>

#include <algorithm>

#include "appserver/ErrorDocument.h"
#include "platform/Clock.h"

JobTable::JobTable() : JobTable(Limits{}, nullptr) {}

JobTable::JobTable(Limits limits, MillisecondClock clock, std::shared_ptr<SharedJobStore> shared)
    : FLimits(limits),
      FClock(clock ? std::move(clock) : MillisecondClock(platform::MonotonicMilliseconds)),
      FShared(std::move(shared)) {}

void JobTable::RefuseBytes(size_t heldBefore) const {
  Refuse(refusal::kBadRequest,
         fmt::format("Задание не запущено: незабранные результаты заданий сессии уже занимают "
                     "{} байт, а с этим заданием превысили бы предел в {} байт. Заберите или "
                     "отмените прежние задания.",
                     heldBefore, FLimits.maxBytesPerSession));
}

int JobTable::Start(int64_t sessionId, std::string taskName, int durationMs, Answer answer) {
  if (FShared) {
    SharedJobStore::Started started = FShared->Start(sessionId, taskName, durationMs, answer.text,
                                                     answer.compress, answer.damage);
    // Number 0 marks a start the store refused for its byte cap; numbers given out by this table
    // begin at 1.
    if (started.jobId == 0) RefuseBytes(started.heldBefore);
    return started.jobId;
  }
  std::lock_guard lock(FMutex);
  const int64_t now = FClock();
  DropExpiredLocked(now);
  // The lookup creates a zero entry for a session without one, so a refusal below removes it
  // again. The count is copied first because the erase leaves `held` dangling.
  size_t& held = FSessionBytes[sessionId];
  if (held + answer.text.size() > FLimits.maxBytesPerSession) {
    const size_t heldBefore = held;
    if (held == 0) FSessionBytes.erase(sessionId);
    RefuseBytes(heldBefore);
  }
  held += answer.text.size();
  // Numbers run upwards and return to 1 after INT32_MAX; those of jobs still held are skipped, so
  // a new job never replaces an old one.
  int id = FNextId;
  while (FJobs.contains(id)) id = id == INT32_MAX ? 1 : id + 1;
  FNextId = id == INT32_MAX ? 1 : id + 1;
  Job& job = FJobs[id];
  job.sessionId = sessionId;
  job.taskName = std::move(taskName);
  job.startedMs = now;
  // A negative duration counts as 0, which makes the job complete at once.
  job.durationMs = std::max(durationMs, 0);
  // The keeping time begins at completion: a job started at 5000 that runs 2000 ms with 600000 ms
  // of keeping is dropped at 607000.
  job.dropAtMs = now + job.durationMs + FLimits.keepMs;
  job.answer = std::move(answer);
  FByDropTime.emplace(job.dropAtMs, id);
  return id;
}

JobTable::Status JobTable::GetStatus(int64_t sessionId, int jobId) {
  if (FShared) {
    SharedJobStore::Look look = FShared->Status(sessionId, jobId);
    if (!look.found) Refuse(refusal::kUnknownJob, fmt::format("Задание {} не найдено.", jobId));
    return {kWorkAmount, look.completion, std::move(look.taskName)};
  }
  std::lock_guard lock(FMutex);
  DropExpiredLocked(FClock());
  const Job& job = FindLocked(sessionId, jobId);
  return {kWorkAmount, Completion(job, FClock()), job.taskName};
}

JobTable::Answer JobTable::Fetch(int64_t sessionId, int jobId) {
  if (FShared) {
    SharedJobStore::Taken taken = FShared->Fetch(sessionId, jobId);
    using Outcome = SharedJobStore::Taken::Outcome;
    if (taken.outcome == Outcome::Unknown) {
      Refuse(refusal::kUnknownJob, fmt::format("Задание {} не найдено.", jobId));
    }
    if (taken.outcome == Outcome::Running) {
      Refuse(refusal::kUnknownJob, fmt::format("Задание {} ещё выполняется.", jobId));
    }
    return {std::move(taken.text), taken.compress, taken.damage};
  }
  std::lock_guard lock(FMutex);
  const int64_t now = FClock();
  DropExpiredLocked(now);
  const Job& job = FindLocked(sessionId, jobId);
  if (Completion(job, now) < kWorkAmount) {
    Refuse(refusal::kUnknownJob, fmt::format("Задание {} ещё выполняется.", jobId));
  }
  auto found = FJobs.find(jobId);
  // Copied, not moved: EraseLocked subtracts the size of the stored text from the session's bytes,
  // and a moved-from text would no longer give that size.
  Answer answer = found->second.answer;
  EraseLocked(found);
  return answer;
}

bool JobTable::Cancel(int64_t sessionId, int jobId) {
  if (FShared) {
    return FShared->Cancel(
        sessionId, jobId,
        ErrorResultText(
            MakeRefusal(refusal::kJobCancelled, fmt::format("Задание {} отменено.", jobId))));
  }
  std::lock_guard lock(FMutex);
  const int64_t now = FClock();
  DropExpiredLocked(now);
  auto found = FJobs.find(jobId);
  if (found == FJobs.end() || found->second.sessionId != sessionId) return false;
  Job& job = found->second;
  // A job cancelled earlier also counts as complete, so a second cancel returns false.
  if (Completion(job, now) >= kWorkAmount) return false;
  job.cancelled = true;
  job.answer.damage = false;
  // The session's bytes must follow the change of text, since EraseLocked later subtracts the size
  // of the new one. The drop time stays as Start set it, so the refusal can be fetched until then.
  size_t& held = FSessionBytes[sessionId];
  held -= std::min(held, job.answer.text.size());
  job.answer.text = ErrorResultText(
      MakeRefusal(refusal::kJobCancelled, fmt::format("Задание {} отменено.", jobId)));
  held += job.answer.text.size();
  return true;
}

void JobTable::DropSession(int64_t sessionId) {
  if (FShared) {
    FShared->DropSession(sessionId);
    return;
  }
  std::lock_guard lock(FMutex);
  for (auto job = FJobs.begin(); job != FJobs.end();) {
    // Taken before the erase, which invalidates the iterator of the erased job only.
    auto next = std::next(job);
    if (job->second.sessionId == sessionId) EraseLocked(job);
    job = next;
  }
}

size_t JobTable::Count() {
  std::lock_guard lock(FMutex);
  DropExpiredLocked(FClock());
  return FJobs.size();
}

void JobTable::DropExpiredLocked(int64_t nowMs) {
  // The set is ordered by drop time, so the loop can stop at the first job not yet due.
  while (!FByDropTime.empty() && FByDropTime.begin()->first <= nowMs) {
    EraseLocked(FJobs.find(FByDropTime.begin()->second));
  }
}

void JobTable::EraseLocked(std::map<int, Job>::iterator job) {
  const Job& found = job->second;
  // The pair must equal the one Start inserted, so a job's dropAtMs must not change while it is in
  // the table. The job itself is erased last because `found` refers into it.
  FByDropTime.erase({found.dropAtMs, job->first});
  auto held = FSessionBytes.find(found.sessionId);
  if (held != FSessionBytes.end()) {
    held->second -= std::min(held->second, found.answer.text.size());
    if (held->second == 0) FSessionBytes.erase(held);
  }
  FJobs.erase(job);
}

const JobTable::Job& JobTable::FindLocked(int64_t sessionId, int jobId) const {
  auto found = FJobs.find(jobId);
  if (found == FJobs.end() || found->second.sessionId != sessionId) {
    Refuse(refusal::kUnknownJob, fmt::format("Задание {} не найдено.", jobId));
  }
  return found->second;
}

// Percent of the running time, rounded down: 500 of 2000 ms gives 25, and 1999 ms gives 99, so 100
// is reported only when the time is really over. A clock reading before the start counts as no
// progress.
int JobTable::Completion(const Job& job, int64_t nowMs) {
  if (job.cancelled || job.durationMs == 0) return kWorkAmount;
  int64_t elapsed = std::max<int64_t>(nowMs - job.startedMs, 0);
  if (elapsed >= job.durationMs) return kWorkAmount;
  return static_cast<int>(elapsed * kWorkAmount / job.durationMs);
}
