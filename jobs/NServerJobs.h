#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/XmlNode.h"
#include "jobs/NServerIntf.h"
#include "jobs/NServerSession.h"

// Called on the main thread with each status of a background job, while the
// polling thread waits for it to return.
using TNServerJobStatusProc = std::function<void(const TNServerJobStatus& status)>;

// One run of a task document on the application server. The server either
// answers at once or replies "job started:<number>"; a background task of
// the process thread pool then polls the job's status, hands each status to
// the main thread, fetches the result and queues the result handling to the
// main thread. Every failure on the way becomes result text.
//
// Shared (std::shared_ptr); the background task keeps its job alive until it
// has finished. Thread-safety: Run, Wait, Cancel and the callbacks belong to
// the main thread (Run may also be called from a thread that waits); the
// background task and IsRunning/GetJobID may meet on different threads, and
// the hand-over of the background task is guarded.
class INServerJob {
 public:
  virtual ~INServerJob() = default;

  virtual INServerSession* GetServer() = 0;
  // The task document root.
  virtual XmlNode GetTaskDoc() = 0;
  virtual void SetTaskDoc(const XmlNode& doc) = 0;
  // True while a background task exists.
  virtual bool IsRunning() = 0;
  // The result text of the last run: the answer, or an error text.
  virtual std::string GetResultData() = 0;
  virtual void SetResultData(const std::string& data) = 0;
  virtual TNServerJobStatusProc GetStatusProc() = 0;
  // Must not be set while the job is run with waiting (the polling thread
  // would wait for the blocked thread).
  virtual void SetStatusProc(TNServerJobStatusProc proc) = 0;
  // Stamps the task document (timeout when not waiting, TRUST_CODE,
  // zip_result) and runs it; the result callback runs when the run is over,
  // and again after every redo it asks for. Fails as CheckInit when the
  // session has no connection.
  virtual void Run(bool wait, TNServerJobResultProc resultProc) = 0;
  // Waits for the background task without a time limit, then releases it.
  virtual void Wait() = 0;
  // Tells the server to cancel a background run; the polling goes on until
  // the server reports the job complete, for about a second more (and two
  // queries at least): then the run ends with EAbort as its result.
  virtual void Cancel() = 0;
  // The background task's job number; -1 when there is none.
  virtual int32_t GetJobID() = 0;
};

// Flag value of TNServerJob: the starting call is made on the thread that
// runs the job, not on the pool thread.
constexpr int kJobFlagStartOnCaller = 1;

class TNServerJobThreadTask;

// The job of INServerJob. Created by the session (TNServer.ExecJob, flag 1).
class TNServerJob : public INServerJob, public std::enable_shared_from_this<TNServerJob> {
 public:
  // Nothing runs yet.
  static std::shared_ptr<TNServerJob> Create(INServerSession* server, const XmlNode& taskDoc,
                                             int flags);

  INServerSession* GetServer() override { return FServer; }
  XmlNode GetTaskDoc() override;
  void SetTaskDoc(const XmlNode& doc) override;
  bool IsRunning() override;
  std::string GetResultData() override;
  void SetResultData(const std::string& data) override;
  TNServerJobStatusProc GetStatusProc() override;
  void SetStatusProc(TNServerJobStatusProc proc) override;
  void Run(bool wait, TNServerJobResultProc resultProc) override;
  void Wait() override;
  void Cancel() override;
  int32_t GetJobID() override;

  int Flags() const { return FFlags; }

  // The delay before status query number `query` + 1 (counting from 0):
  // 500, 1000, 2000, 4000, 8000, 16000, then 30000 ms.
  static int64_t PollDelay(int query);

 private:
  friend class TNServerJobThreadTask;
  TNServerJob(INServerSession* server, const XmlNode& taskDoc, int flags);

  // Repeats Launch while the result callback asks for a redo; calls the
  // result callback here unless the run went on in the background.
  void LaunchLoop(bool wait);
  // Starts one run; answers true when it goes on in the background without
  // anybody waiting, so that the background task handles the result.
  bool Launch(bool wait);
  // Sends the task text; keeps the reply (or the error text) as the result
  // text and answers the job number, -1 when the server answered at once.
  int32_t StartingCall(const std::string& taskText);
  // The body of the background task, on the pool thread.
  void DoRun(TNServerJobThreadTask& task);
  // The result handling of a background run, on the main thread.
  void HandleBackgroundResult();
  // Drops the reference to `task` when it is still the current one.
  void ReleaseThreadTask(const TNServerJobThreadTask* task);
  std::shared_ptr<TNServerJobThreadTask> ThreadTask();

  INServerSession* const FServer;
  const int FFlags;
  XmlNode FTaskDoc;
  TNServerJobResultProc FResultProc;  // main thread only
  mutable std::mutex FLock;           // guards the fields below
  std::string FResultData;
  TNServerJobStatusProc FStatusProc;
  std::shared_ptr<TNServerJobThreadTask> FThreadTask;
};

// A task of the process thread pool that carries out one background run of
// a job. Made by the job's launch, started on the pool at once; it keeps the
// job alive until it has completed. Thread-safety: everything may be called
// from any thread.
class TNServerJobThreadTask {
 public:
  // `jobID` -1: the starting call, with `taskText`, is made on the pool thread.
  TNServerJobThreadTask(std::shared_ptr<TNServerJob> job, int32_t jobID, bool wait,
                        std::string taskText);

  int32_t JobID() const { return FJob_ID.load(); }
  bool Waited() const { return FWait; }
  bool Cancelled() const { return FCancelled.load(); }
  void MarkCancelled() { FCancelled = true; }

  // The pool thread's work: the job's DoRun, then ProcessCompleteEvents.
  void Execute();
  // Blocks until Execute has finished.
  void WaitFor();

 private:
  friend class TNServerJob;
  // Queues the result handling (or the re-raising of a failure that escaped
  // DoRun) to the main thread, then releases the job.
  void ProcessCompleteEvents(std::exception_ptr failure);

  std::shared_ptr<TNServerJob> FJob;
  std::atomic<int32_t> FJob_ID;
  const bool FWait;
  const std::string FTaskText;
  std::atomic<bool> FCancelled{false};
  std::mutex FDoneLock;
  std::condition_variable FDoneSignal;
  bool FDone = false;
};

// How the polling waits between status queries: sleeps `milliseconds` and
// answers false when polling must stop (the process is ending). Any thread.
using TJobPollSleep = std::function<bool(int64_t milliseconds)>;

// Replaces the wait between status queries; returns the previous one. Empty
// returns to the default, the process thread pool's SleepFor. For tests,
// which must never wait 30 seconds.
TJobPollSleep SetJobPollSleep(TJobPollSleep sleep);
