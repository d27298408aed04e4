#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Copies files on a few threads of its own while its owner goes on preparing
// the next ones. Copies start in the order they are queued, several at a
// time; when `window` of them wait, Queue waits for a thread to take the
// oldest, and Finish makes whatever still waits on the owner's thread too. Each copy starts the
// write-back of its target, so that the flush of the commit finds little left to do.
//
// The first copy that fails stops the queue: the copies queued after it that
// have not started are dropped, those already running end. The failure is handed to the owner's
// handler by the next Queue, WaitFor, Finish or CheckFailure, on the owner's thread, once no copy
// runs any more; when several running copies fail, the one queued first is
// handed over, the others are forgotten. So every copy queued before the one
// handed over has been made, and nothing is written once the handler is
// called. The destructor lets the running copies end and drops the rest, so
// no file is written once it returns. A copying thread catches whatever its
// own code throws at its edge: that, too, is a failure handed over.
//
// Owned by one thread, which makes every call.
class TBackgroundCopier {
 public:
  // Called with the name given to the failed copy and its error; expected to
  // throw. When it returns, the failure is forgotten.
  using TFailureHandler = std::function<void(const std::string& name, std::exception_ptr error)>;

  // Told at once, on the thread where it happened (a copying thread or the
  // owner's), of each failure that is the first in queue order so far: the
  // name given to the copy and its error. It must not throw (what it throws
  // is dropped); the handler is still called as described above. An
  // exception that escapes a copying thread's own code (not a copy's) counts
  // as a failure queued before every copy, with an empty name.
  using TFailureNotice = std::function<void(const std::string& name, std::exception_ptr error)>;

  // `threads` copying threads besides the owner (at least one).
  TBackgroundCopier(size_t window, TFailureHandler onFailure, size_t threads = kDefaultThreads,
                    TFailureNotice onNotice = nullptr);
  ~TBackgroundCopier();
  TBackgroundCopier(const TBackgroundCopier&) = delete;
  TBackgroundCopier& operator=(const TBackgroundCopier&) = delete;

  // Queues a copy of `from` onto `to` (native paths; platform::CopyFile,
  // replacing `to`). `name` identifies the file to the failure handler. The
  // copy gets the mode NewFileModeFor gives `from` and `replacedMode` (the
  // mode of the client file it is to replace, if any), never the source's
  // own. Returns the copy's number for WaitFor.
  uint64_t Queue(std::string name, std::string from, std::string to,
                 std::optional<uint32_t> replacedMode = std::nullopt);
  // Waits until the copy Queue numbered `copy` has run, making it on the
  // owner's thread when no copying thread has taken it yet; the other copies
  // go on meanwhile. A failure is handed over as by Finish, once every copy
  // queued before the failed one has been made.
  void WaitFor(uint64_t copy);
  // Waits until every queued copy has run.
  void Finish();
  // Hands a failure recorded so far over as Finish would; returns at once
  // when there is none.
  void CheckFailure();
  // For a caller that is failing for a reason of its own: makes the queued
  // copies as Finish would, stopping at the first that fails, and forgets
  // any failure instead of handing it over.
  void Settle() noexcept;

  // What the owner is told about a copy under way: its name, the bytes
  // copied so far, the file's size and how long it has run.
  using TProgressHandler = std::function<void(const std::string& name, uint64_t copied,
                                              uint64_t size, std::chrono::nanoseconds running)>;
  // From now on, while the owner waits in Queue, WaitFor or Finish, or makes
  // a copy itself, `handler` is called on its thread about every `every`
  // with the copy that has run longest among those that report (files
  // larger than platform::kCopyProgressPiece). Never while FLock is held.
  // REQUIRES: no copy runs.
  void SetProgressHandler(TProgressHandler handler, std::chrono::milliseconds every);

  // Copies of files in the page cache run at memory speed and wait on the
  // file system's locks, not the disk: a few in flight keep the copying busy
  // without crowding the machine.
  static constexpr size_t kDefaultThreads = 4;

 private:
  struct Copy {
    uint64_t order;
    std::string name;
    std::string from;
    std::string to;
    std::optional<uint32_t> replacedMode;
  };

  // A copying thread: CopyTurns, and the edge that records what escapes it
  // as the run's failure.
  void Run() noexcept;
  void CopyTurns();
  // Calls FOnNotice; the caller holds no lock.
  void Notice(const std::string& name, std::exception_ptr error) noexcept;
  // With FLock held: takes the oldest waiting copy and makes it, unlocked.
  void RunOldest(std::unique_lock<std::mutex>& lock);
  // With FLock held: takes the waiting copy at `position` and makes it, unlocked.
  void RunAt(std::unique_lock<std::mutex>& lock, size_t position);
  // With FLock held and a failure recorded: makes the copies still waiting
  // (all queued before the failed one), waits for the running ones and hands
  // the failure over.
  void HandOverFailure(std::unique_lock<std::mutex>& lock);
  // With FLock held: waits until no copy runs.
  void WaitForRunning(std::unique_lock<std::mutex>& lock);
  // With FLock held: the owner waits until a copy ends (or a while, telling
  // the progress handler); the caller looks again at what it waits for.
  void OwnerWait(std::unique_lock<std::mutex>& lock);
  // With FLock held and no copy running: hands a recorded failure to the
  // handler (unlocking first).
  void RaiseFailure(std::unique_lock<std::mutex>& lock);

  const size_t FWindow;
  TFailureHandler FOnFailure;
  TFailureNotice FOnNotice;
  std::mutex FLock;
  std::condition_variable FWorkQueued;  // for the copying threads: copies or stop
  std::condition_variable FCopyEnded;   // for the owner: the last running copy ended
  std::deque<Copy> FQueue;              // the copies not started yet
  uint64_t FQueued = 0;                 // copies queued so far
  // A copy being made, and how far it has come (written by its thread).
  struct Running {
    uint64_t order = 0;
    std::string name;
    std::chrono::steady_clock::time_point started;
    std::atomic<uint64_t> copied{0};
    std::atomic<uint64_t> size{0};  // 0 until the copy reports
  };
  int FRunning = 0;  // copies being made
  std::list<Running> FRunningCopies;
  const std::thread::id FOwner = std::this_thread::get_id();
  TProgressHandler FOnProgress;
  std::chrono::milliseconds FProgressEvery{0};
  std::chrono::steady_clock::time_point FProgressTold{};  // the last report
  size_t FWorkersWaiting = 0;
  bool FOwnerWaiting = false;
  bool FStopping = false;
  bool FFailed = false;
  uint64_t FFailedOrder = 0;
  std::string FFailedName;
  std::exception_ptr FFailure;
  std::vector<std::thread> FThreads;
};
