#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/XmlNode.h"
#include "jobs/NServerIntf.h"

class INServerJob;
using INServerJobPtr = std::shared_ptr<INServerJob>;

// Called with the finished job and the redo flag (false on entry); setting the
// flag asks for the job to be run again.
using TNServerJobResultProc = std::function<void(const INServerJobPtr& job, bool& redo)>;

// The server session as tasks, jobs and error handlers see it. The session
// class (TNServer) implements it; the task and job layer talks to the server
// only through this, so that it does not depend on the session's transports.
//
// Not owned by the tasks and jobs that point at it: a session outlives the
// work it runs. Thread-safety: ProcessJob, GetJobStatus, FetchJob, CancelJob
// and ServerCompression may be called from other threads while the main
// thread uses the session; everything else belongs to the main thread.
class INServerSession {
 public:
  virtual ~INServerSession() = default;

  // Fails with "Server connection is not initialized" when no transport is set.
  virtual void CheckInit() const = 0;
  // A session is open.
  virtual bool Active() const = 0;
  // Ask the server to compress its answers (the job's `zip_result`).
  virtual bool ServerCompression() const = 0;

  // Sends one task document (its XML text); the server's reply text.
  virtual std::string ProcessJob(const std::string& task) = 0;
  // The progress of a server job.
  virtual TNServerJobStatus GetJobStatus(int32_t jobID) = 0;
  // The finished job's result text.
  virtual std::string FetchJob(int32_t jobID) = 0;
  // True when the server confirms the cancellation.
  virtual bool CancelJob(int32_t jobID) = 0;

  // Runs the task element `doc` as a server job of this session whose first
  // server call is made on the calling thread (job flag 1), waiting or not;
  // the result callback runs when the job is over. Returns the job.
  virtual INServerJobPtr ExecJob(const XmlNode& doc, bool wait, TNServerJobResultProc resultProc);

  // The interactive lock: keeps two error handlers from questioning the user
  // at once. AcquireInteractive raises the depth from 0 to 1 and answers
  // true, or answers false and changes nothing; whoever got true calls
  // EnableInteractive when done. Main thread only.
  virtual bool AcquireInteractive() = 0;
  virtual void DisableInteractive() = 0;
  virtual void EnableInteractive() = 0;
};

// The process-wide session as the task layer sees it: the session that tasks
// created without one run on. The session module registers the provider
// (the session is replaced for the duration of an update); null when none is
// registered. Main thread.
INServerSession* GlobalNServerSession();
void SetGlobalNServerSessionProvider(std::function<INServerSession*()> provider);
