#include "jobs/NServerJobs.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

#include "common/TextUtils.h"
#include "common/protocol/ReplyTexts.h"
#include "jobs/MainThread.h"
#include "jobs/NError.h"
#include "jobs/NServerExec.h"
#include "jobs/NServerResult.h"
#include "jobs/ThreadPool.h"
#include "launch/RunLog.h"
#include "platform/Errors.h"
#include "platform/InterruptSignal.h"
#include "platform/Process.h"
#include "platform/ShutdownSignal.h"

namespace {

constexpr std::string_view kJobStarted = kReplyJobStarted;

std::mutex gPollSleepLock;
TJobPollSleep gPollSleep;

// How often a default wait looks whether its job was cancelled or the work
// is to end (Ctrl-C, an end-of-session signal).
constexpr int64_t kCancelCheckMs = 200;
// Once the job is cancelled the server is asked at this pace until it reports
// the job complete; one that has not after 30 s of pauses is given up with the
// silent abort (a server that never ends a job would hold the run for ever).
constexpr int64_t kCancelledPollDelayMs = 400;
constexpr int64_t kCancelGiveUpMs = 30000;

// Ctrl-C while an interrupt scope lives, or SIGTERM/SIGHUP: nobody waits for
// the job any more.
bool WorkMustEnd() {
  return platform::InterruptRequested() || platform::ShutdownSignal::Requested();
}

// Sleeps `milliseconds` in short steps, ending early when the job is
// cancelled during the sleep (a cancel made before it does not shorten it).
// False when the process or the work is ending.
bool PollSleep(int64_t milliseconds, const TNServerJobThreadTask& task) {
  TJobPollSleep sleep;
  {
    std::lock_guard lock(gPollSleepLock);
    sleep = gPollSleep;
  }
  if (sleep) return sleep(milliseconds) && !WorkMustEnd();
  const bool cancelledBefore = task.Cancelled();
  for (int64_t left = milliseconds; left > 0; left -= kCancelCheckMs) {
    if (WorkMustEnd()) return false;
    if (!cancelledBefore && task.Cancelled()) break;
    if (!ProcessThreadPool().SleepFor(std::min(left, kCancelCheckMs))) return false;
  }
  return !WorkMustEnd();
}

// The main thread, or an error that the caller turns into result text.
IMainThreadPtr RequireMainThread() {
  IMainThreadPtr mainThread = GetMainThread();
  if (!mainThread) throw ENError("Server job: the main thread is not installed", -1);
  return mainThread;
}

}  // namespace

TJobPollSleep SetJobPollSleep(TJobPollSleep sleep) {
  std::lock_guard lock(gPollSleepLock);
  return std::exchange(gPollSleep, std::move(sleep));
}

INServerJobPtr INServerSession::ExecJob(const XmlNode& doc, bool wait,
                                        TNServerJobResultProc resultProc) {
  std::shared_ptr<TNServerJob> job = TNServerJob::Create(this, doc, kJobFlagStartOnCaller);
  job->Run(wait, std::move(resultProc));
  return job;
}

// ---- TNServerJob ----

TNServerJob::TNServerJob(INServerSession* server, const XmlNode& taskDoc, int flags)
    : FServer(server), FFlags(flags), FTaskDoc(taskDoc) {}

std::shared_ptr<TNServerJob> TNServerJob::Create(INServerSession* server, const XmlNode& taskDoc,
                                                 int flags) {
  return std::shared_ptr<TNServerJob>(new TNServerJob(server, taskDoc, flags));
}

XmlNode TNServerJob::GetTaskDoc() { return FTaskDoc; }

void TNServerJob::SetTaskDoc(const XmlNode& doc) { FTaskDoc = doc; }

bool TNServerJob::IsRunning() { return ThreadTask() != nullptr; }

std::string TNServerJob::GetResultData() {
  std::lock_guard lock(FLock);
  return FResultData;
}

void TNServerJob::SetResultData(const std::string& data) {
  std::lock_guard lock(FLock);
  FResultData = data;
}

TNServerJobStatusProc TNServerJob::GetStatusProc() {
  std::lock_guard lock(FLock);
  return FStatusProc;
}

void TNServerJob::SetStatusProc(TNServerJobStatusProc proc) {
  std::lock_guard lock(FLock);
  FStatusProc = std::move(proc);
}

std::shared_ptr<TNServerJobThreadTask> TNServerJob::ThreadTask() {
  std::lock_guard lock(FLock);
  return FThreadTask;
}

void TNServerJob::ReleaseThreadTask(const TNServerJobThreadTask* task) {
  std::shared_ptr<TNServerJobThreadTask> released;
  {
    std::lock_guard lock(FLock);
    if (FThreadTask.get() != task) return;
    released = std::move(FThreadTask);
  }
  // `released` goes out of scope outside the lock.
}

int32_t TNServerJob::GetJobID() {
  std::shared_ptr<TNServerJobThreadTask> task = ThreadTask();
  return task ? task->JobID() : -1;
}

int64_t TNServerJob::PollDelay(int query) {
  if (query >= 6) return 30000;
  return int64_t{500} << query;
}

void TNServerJob::Run(bool wait, TNServerJobResultProc resultProc) {
  FResultProc = std::move(resultProc);
  if (!wait && !FTaskDoc.HasAttribute("timeout")) FTaskDoc.SetAttribute("timeout", "1000");
  SetTrustCode(FTaskDoc);
  FTaskDoc.SetAttribute("zip_result", FServer->ServerCompression() ? "1" : "0");
  LaunchLoop(wait);
}

void TNServerJob::LaunchLoop(bool wait) {
  bool redo;
  do {
    redo = false;
    // A run that goes on in the background has its result handled by its
    // background task; asking IsRunning instead would race with a task that
    // finishes at once and call the result callback twice.
    if (Launch(wait)) return;
    if (FResultProc) FResultProc(shared_from_this(), redo);
  } while (redo);
}

bool TNServerJob::Launch(bool wait) {
  FServer->CheckInit();
  std::shared_ptr<TNServerJobThreadTask> task;
  if (wait || (FFlags & kJobFlagStartOnCaller) != 0) {
    SetResultData(std::string());
    const int32_t jobID = StartingCall(FTaskDoc.Xml());
    if (jobID < 0) return false;
    task = std::make_shared<TNServerJobThreadTask>(shared_from_this(), jobID, wait, std::string());
  } else {
    // The document is read here, on the thread that owns it; the pool thread
    // only sends the text.
    task = std::make_shared<TNServerJobThreadTask>(shared_from_this(), -1, wait, FTaskDoc.Xml());
  }
  {
    std::lock_guard lock(FLock);
    FThreadTask = task;
  }
  try {
    ProcessThreadPool().Submit([task] { task->Execute(); });
  } catch (...) {
    ReleaseThreadTask(task.get());
    task->FJob.reset();
    throw;
  }
  if (!wait) return true;
  Wait();
  return false;
}

int32_t TNServerJob::StartingCall(const std::string& taskText) {
  int32_t jobID = -1;
  try {
    std::string reply = FServer->ProcessJob(taskText);
    SetResultData(reply);
    if (reply.compare(0, kJobStarted.size(), kJobStarted) == 0) {
      jobID = StrToInt(std::string_view(reply).substr(kJobStarted.size()));
    }
  } catch (const std::exception& error) {
    SetResultData(ExceptionToResultText(error));
    jobID = -1;
  }
  return jobID;
}

void TNServerJob::Wait() {
  std::shared_ptr<TNServerJobThreadTask> task = ThreadTask();
  if (!task) return;
  task->WaitFor();
  ReleaseThreadTask(task.get());
}

void TNServerJob::Cancel() {
  std::shared_ptr<TNServerJobThreadTask> task = ThreadTask();
  if (!task) return;
  // A job whose starting call is still to be made on the pool thread has no
  // number the server could cancel yet.
  const int32_t jobID = task->JobID();
  if (jobID >= 0) FServer->CancelJob(jobID);
  task->MarkCancelled();
}

void TNServerJob::DoRun(TNServerJobThreadTask& task) {
  // Nothing to prepare on this thread for the connection layer here: the
  // transports are usable from any thread as they are.
  struct ReleaseOnExit {
    TNServerJob& job;
    TNServerJobThreadTask& task;
    ~ReleaseOnExit() { job.ReleaseThreadTask(&task); }
  } release{*this, task};

  int32_t jobID = task.JobID();
  if (jobID < 0) {
    SetResultData(std::string());
    jobID = StartingCall(task.FTaskText);
    task.FJob_ID = jobID;
  }
  if (jobID < 0) return;
  try {
    // The pauses since the cancel, summed: a clock that the tests' sleeps keep too.
    int64_t sleptSinceCancelMs = 0;
    for (int query = 0;; ++query) {
      const TNServerJobStatus status = FServer->GetJobStatus(jobID);
      if (TNServerJobStatusProc proc = GetStatusProc()) {
        RequireMainThread()->Send([&proc, &status] { proc(status); });
      }
      if (status.globalCompletionStatus >= status.globalWorkAmount) {
        SetResultData(std::string());
        SetResultData(FServer->FetchJob(jobID));
        break;
      }
      // A cancelled job is polled on until the server reports it complete (it may still
      // commit), and its result is then handled as any other.
      if (task.Cancelled() && sleptSinceCancelMs >= kCancelGiveUpMs) throw EAbort();
      const int64_t delay = task.Cancelled() ? kCancelledPollDelayMs : PollDelay(query);
      if (task.Cancelled()) sleptSinceCancelMs += delay;
      // The process or the work is ending: nobody will handle this job any more.
      if (!PollSleep(delay, task)) throw EAbort();
    }
  } catch (const std::exception& error) {
    SetResultData(ExceptionToResultText(error));
  }
}

void TNServerJob::HandleBackgroundResult() {
  bool redo = false;
  if (FResultProc) FResultProc(shared_from_this(), redo);
  if (redo) LaunchLoop(false);
}

// ---- TNServerJobThreadTask ----

TNServerJobThreadTask::TNServerJobThreadTask(std::shared_ptr<TNServerJob> job, int32_t jobID,
                                             bool wait, std::string taskText)
    : FJob(std::move(job)), FJob_ID(jobID), FWait(wait), FTaskText(std::move(taskText)) {}

void TNServerJobThreadTask::Execute() {
  std::exception_ptr failure;
  try {
    FJob->DoRun(*this);
  } catch (...) {
    failure = std::current_exception();
  }
  ProcessCompleteEvents(failure);
  {
    std::lock_guard lock(FDoneLock);
    FDone = true;
  }
  FDoneSignal.notify_all();
}

void TNServerJobThreadTask::WaitFor() {
  std::unique_lock lock(FDoneLock);
  FDoneSignal.wait(lock, [this] { return FDone; });
}

void TNServerJobThreadTask::ProcessCompleteEvents(std::exception_ptr failure) {
  std::shared_ptr<TNServerJob> job = std::move(FJob);
  try {
    if (failure) {
      RequireMainThread()->Post([failure] { std::rethrow_exception(failure); });
    } else if (!FWait) {
      RequireMainThread()->Post([job] { job->HandleBackgroundResult(); });
    }
  } catch (const std::exception& error) {
    // Without a main thread the result has nowhere to go; nothing may leave
    // the pool thread raw, so it is only written down.
    WriteLog(std::string("Server job result lost: ") + error.what());
  }
}
