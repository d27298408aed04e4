#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Copies files on a thread of its own while its owner goes on preparing the
// next ones. Copies start in the order they are queued; when `window` of them
// wait, the owner makes the oldest one itself instead of waiting, so two
// copies may run at once; the thread is woken once half a window waits, and
// Finish makes whatever still waits on the owner's thread. The first copy that fails stops the
// queue (the copies queued after it are dropped), and the failure is handed to the owner's handler
// by the next Queue or Finish, on the owner's thread. The destructor lets a running copy end and
// drops the rest, so no file is written once it returns.
//
// Owned by one thread, which makes every call.
class TBackgroundCopier {
 public:
  // Called with the name given to the failed copy and its error; expected to
  // throw. When it returns, the failure is forgotten.
  using TFailureHandler = std::function<void(const std::string& name, std::exception_ptr error)>;

  TBackgroundCopier(size_t window, TFailureHandler onFailure);
  ~TBackgroundCopier();
  TBackgroundCopier(const TBackgroundCopier&) = delete;
  TBackgroundCopier& operator=(const TBackgroundCopier&) = delete;

  // Queues a copy of `from` onto `to` (native paths; platform::CopyFile,
  // replacing `to`). `name` identifies the file to the failure handler.
  void Queue(std::string name, std::string from, std::string to);
  // Waits until every queued copy has run.
  void Finish();
  // For a caller that is failing for a reason of its own: makes the queued
  // copies as Finish would, stopping at the first that fails, and forgets
  // any failure instead of handing it over. Leaves the files as copying them
  // one after the other up to the caller's failure would have.
  void Settle() noexcept;

 private:
  struct Copy {
    std::string name;
    std::string from;
    std::string to;
  };

  void Run();
  // With FLock held: takes the oldest waiting copy and makes it, unlocked.
  void RunOldest(std::unique_lock<std::mutex>& lock);
  // With FLock held: waits until no copy runs.
  void WaitForRunning(std::unique_lock<std::mutex>& lock);
  // With FLock held: hands a recorded failure to the handler (unlocking first).
  void RaiseFailure(std::unique_lock<std::mutex>& lock);

  const size_t FWindow;
  TFailureHandler FOnFailure;
  std::mutex FLock;
  std::condition_variable FWorkQueued;  // for the copying thread: copies or stop
  std::condition_variable FCopyEnded;   // for the owner: the last running copy ended
  std::deque<Copy> FQueue;              // the copies not started yet
  int FRunning = 0;                     // copies being made
  bool FWorkerWaiting = false;
  bool FOwnerWaiting = false;
  bool FStopping = false;
  std::string FFailedName;
  std::exception_ptr FFailure;
  std::thread FThread;
};
