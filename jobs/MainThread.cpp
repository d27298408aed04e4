/*
 * Keeps one process-wide main-thread object behind a mutex; callers get a shared reference, so a
 * replaced object outlives their use.
 */
#include "jobs/MainThread.h"

#include <mutex>
#include <utility>

namespace {

std::mutex gMainThreadLock;
IMainThreadPtr gMainThread;

}  // namespace

IMainThreadPtr SetMainThread(IMainThreadPtr mainThread) {
  std::lock_guard lock(gMainThreadLock);
  return std::exchange(gMainThread, std::move(mainThread));
}

IMainThreadPtr GetMainThread() {
  std::lock_guard lock(gMainThreadLock);
  return gMainThread;
}
