#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The threads that answer requests for the HTTP front. The front's event threads only
// read and write connections; a request whose body is complete is handed here, so that a
// request that waits (at a test gate, for a slow job, for the disk) holds one worker and
// no connection of anybody else. A new thread starts whenever work comes and no thread is
// free, up to `maxThreads`; beyond that work waits in line. Threads stay until Stop.
//
// Owned by the front. Submit may be called from any thread until Stop; Stop once, from
// the thread that owns the pool, runs the work already submitted before it returns.
class WorkerPool {
 public:
  explicit WorkerPool(size_t maxThreads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(std::function<void()> work);
  void Stop();

 private:
  void Work();

  size_t FMaxThreads;
  std::mutex FMutex;
  std::condition_variable FWake;
  std::deque<std::function<void()>> FQueue;
  std::vector<std::thread> FThreads;
  size_t FIdle = 0;
  bool FStopping = false;
};
