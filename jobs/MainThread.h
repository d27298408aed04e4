#pragma once

#include <functional>
#include <memory>

// The main thread as the job layer reaches it. Job threads hand their status
// reports and finished results to the main thread through this and nothing
// else. The program installs the application object's queue behind it (see
// the session module); tests install a queue of their own.
//
// Thread-safety: Post and Send may be called from any thread; ProcessMessages
// and WaitMessage belong to the main thread.
class IMainThread {
 public:
  using TWork = std::function<void()>;

  virtual ~IMainThread() = default;

  // Queues `work` to run on the main thread after the work queued before it;
  // does not wait.
  virtual void Post(TWork work) = 0;
  // Runs `work` on the main thread and waits until it has run; an error it
  // raised is raised again here. On the main thread it runs at once.
  virtual void Send(const TWork& work) = 0;
  // Lets pending messages and queued work run, without waiting.
  virtual void ProcessMessages() = 0;
  // Blocks until there is something for ProcessMessages to do.
  virtual void WaitMessage() = 0;
};

using IMainThreadPtr = std::shared_ptr<IMainThread>;

// Installs the main thread of the process; returns the one installed before
// (null when none was). Normally once at start; tests install their own.
IMainThreadPtr SetMainThread(IMainThreadPtr mainThread);

// The main thread installed, or null. Any thread.
IMainThreadPtr GetMainThread();
