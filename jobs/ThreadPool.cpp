#include "jobs/ThreadPool.h"

#include <chrono>
#include <utility>

#include "platform/Errors.h"

TThreadPool::~TThreadPool() { Shutdown(); }

void TThreadPool::Submit(TTask task) {
  std::lock_guard lock(FLock);
  if (FStopping) throw Exception("The thread pool has shut down");
  FQueue.push_back(std::move(task));
  // Idle threads that are already woken for earlier tasks are not counted
  // out here, so a burst may start a thread more than strictly needed.
  if (FIdle == 0 || static_cast<int>(FQueue.size()) > FIdle) {
    FThreads.emplace_back([this] { WorkerLoop(); });
  } else {
    FWork.notify_one();
  }
}

bool TThreadPool::SleepFor(int64_t milliseconds) {
  std::unique_lock lock(FLock);
  FShutdown.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return FStopping; });
  return !FStopping;
}

bool TThreadPool::Stopping() const {
  std::lock_guard lock(FLock);
  return FStopping;
}

void TThreadPool::Shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(FLock);
    FStopping = true;
    threads.swap(FThreads);
  }
  FWork.notify_all();
  FShutdown.notify_all();
  for (std::thread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

int TThreadPool::ThreadCount() const {
  std::lock_guard lock(FLock);
  return static_cast<int>(FThreads.size());
}

void TThreadPool::WorkerLoop() {
  std::unique_lock lock(FLock);
  while (true) {
    ++FIdle;
    FWork.wait(lock, [this] { return !FQueue.empty() || FStopping; });
    --FIdle;
    if (FQueue.empty()) return;  // stopping, nothing left to run
    TTask task = std::move(FQueue.front());
    FQueue.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // The contract of Submit: a task keeps its failures to itself.
    }
    task = nullptr;  // released before the lock is taken again
    lock.lock();
  }
}

TThreadPool& ProcessThreadPool() {
  static TThreadPool pool;
  return pool;
}
