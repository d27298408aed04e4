/*
 * Runs submitted work on threads that are started on demand and share one queue under FMutex; Stop
 * lets them drain that queue and then joins them.
 */
#include "appserver/WorkerPool.h"

#include <system_error>

WorkerPool::WorkerPool(size_t maxThreads) : FMaxThreads(maxThreads) {}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::Submit(std::function<void()> work) {
  std::lock_guard lock(FMutex);
  FQueue.push_back(std::move(work));
  // A woken thread stays counted in FIdle until it retakes the lock, so compare with the queue
  // length: one idle and two queued starts another thread.
  if (FIdle < FQueue.size() && FThreads.size() < FMaxThreads) {
    try {
      FThreads.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // The work waits for a thread that is already there.
    }
  }
  FWake.notify_one();
}

void WorkerPool::Stop() {
  {
    std::lock_guard lock(FMutex);
    if (FStopping) return;
    FStopping = true;
  }
  FWake.notify_all();
  for (std::thread& thread : FThreads) thread.join();
}

void WorkerPool::Work() {
  std::unique_lock lock(FMutex);
  for (;;) {
    ++FIdle;
    FWake.wait(lock, [this] { return !FQueue.empty() || FStopping; });
    --FIdle;
    if (FQueue.empty()) return;  // stopping, and nothing left to run
    std::function<void()> work = std::move(FQueue.front());
    FQueue.pop_front();
    lock.unlock();
    work();
    lock.lock();
  }
}
