#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A plain pool of worker threads for background work such as the polling of
// server jobs. A task never waits for a free thread: when every thread is
// busy a new one is started, and idle threads are reused. (A polling task may
// block for a long time waiting for the main thread, so a fixed number of
// threads could starve a task the main thread is waiting for.)
//
// Shutdown (also from the destructor, at the end of the process) refuses new
// work, wakes every SleepFor, lets the queued and running tasks finish and
// joins the threads; tasks that poll are expected to end when SleepFor
// answers false.
//
// Thread-safety: every operation may be called from any thread, except that
// Shutdown must not be called from one of the pool's own threads.
class TThreadPool {
 public:
  using TTask = std::function<void()>;

  TThreadPool() = default;
  ~TThreadPool();
  TThreadPool(const TThreadPool&) = delete;
  TThreadPool& operator=(const TThreadPool&) = delete;

  // Queues `task`. A task must not let an exception escape: one that does is
  // dropped. Throws Exception after Shutdown.
  void Submit(TTask task);

  // Waits for `milliseconds` or until the pool shuts down; answers false when
  // it shuts down (at once when it already has).
  bool SleepFor(int64_t milliseconds);

  bool Stopping() const;
  void Shutdown();

  // Threads started so far (busy or idle).
  int ThreadCount() const;

 private:
  void WorkerLoop();

  mutable std::mutex FLock;
  std::condition_variable FWork;      // a task was queued, or shutdown
  std::condition_variable FShutdown;  // wakes SleepFor
  std::deque<TTask> FQueue;
  std::vector<std::thread> FThreads;
  int FIdle = 0;
  bool FStopping = false;
};

// The pool of the process, shut down and joined when the process ends.
TThreadPool& ProcessThreadPool();
