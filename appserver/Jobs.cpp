/*
 * Keeps prepared answers in one map under one mutex and works out progress from the monotonic
 * clock whenever a request asks, so no thread or timer runs a job. Start stores the answer with
 * its start time; GetStatus and Fetch look the job up through FindLocked, and Completion decides
 * how far it is. A cancelled job stays in the map until its refusal is fetched or its session is
 * dropped.
 */
#include "appserver/Jobs.h"

#include <fmt/format.h>

#include <algorithm>

#include "appserver/ErrorDocument.h"
#include "platform/Clock.h"

int JobTable::Start(int64_t sessionId, std::string taskName, int durationMs, Answer answer) {
  std::lock_guard lock(FMutex);
  int id = FNextId;
  // Wrapping to 1 avoids signed overflow and keeps job numbers positive.
  FNextId = FNextId == INT32_MAX ? 1 : FNextId + 1;
  Job& job = FJobs[id];
  job.sessionId = sessionId;
  job.taskName = std::move(taskName);
  job.startedMs = platform::MonotonicMilliseconds();
  job.durationMs = std::max(durationMs, 0);
  job.answer = std::move(answer);
  return id;
}

JobTable::Status JobTable::GetStatus(int64_t sessionId, int jobId) const {
  std::lock_guard lock(FMutex);
  const Job& job = FindLocked(sessionId, jobId);
  return {kWorkAmount, Completion(job, platform::MonotonicMilliseconds()), job.taskName};
}

JobTable::Answer JobTable::Fetch(int64_t sessionId, int jobId) {
  std::lock_guard lock(FMutex);
  const Job& job = FindLocked(sessionId, jobId);
  if (Completion(job, platform::MonotonicMilliseconds()) < kWorkAmount) {
    Refuse(refusal::kUnknownJob, fmt::format("Задание {} ещё выполняется.", jobId));
  }
  // The copy must precede the erase, which destroys the element `job` refers to.
  Answer answer = job.answer;
  FJobs.erase(jobId);
  return answer;
}

bool JobTable::Cancel(int64_t sessionId, int jobId) {
  std::lock_guard lock(FMutex);
  auto found = FJobs.find(jobId);
  if (found == FJobs.end() || found->second.sessionId != sessionId) return false;
  Job& job = found->second;
  if (Completion(job, platform::MonotonicMilliseconds()) >= kWorkAmount) return false;
  job.cancelled = true;
  // The refusal text replaces the prepared one, so the damage flag is cleared with it; `compress`
  // stays as started.
  job.answer.damage = false;
  job.answer.text = ErrorResultText(
      MakeRefusal(refusal::kJobCancelled, fmt::format("Задание {} отменено.", jobId)));
  return true;
}

void JobTable::DropSession(int64_t sessionId) {
  std::lock_guard lock(FMutex);
  std::erase_if(FJobs, [&](const auto& entry) { return entry.second.sessionId == sessionId; });
}

// The caller must hold FMutex, and for as long as it uses the returned reference.
const JobTable::Job& JobTable::FindLocked(int64_t sessionId, int jobId) const {
  auto found = FJobs.find(jobId);
  if (found == FJobs.end() || found->second.sessionId != sessionId) {
    Refuse(refusal::kUnknownJob, fmt::format("Задание {} не найдено.", jobId));
  }
  return found->second;
}

int JobTable::Completion(const Job& job, int64_t nowMs) {
  if (job.cancelled || job.durationMs == 0) return kWorkAmount;
  int64_t elapsed = std::max<int64_t>(nowMs - job.startedMs, 0);
  if (elapsed >= job.durationMs) return kWorkAmount;
  // Multiplying first keeps the fraction, and rounding down keeps an unfinished job below 100:
  // 1999 of 2000 ms gives 199900 / 2000 = 99.
  return static_cast<int>(elapsed * kWorkAmount / job.durationMs);
}
