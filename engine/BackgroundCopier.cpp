#include "engine/BackgroundCopier.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/Files.h"

// Waking a thread is a system call, and so is going to sleep. A copying
// thread therefore sleeps only when there is nothing to copy and is woken
// only when one sleeps; the owner sleeps only on a full window, and at the
// end makes the copies still waiting itself.

TBackgroundCopier::TBackgroundCopier(size_t window, TFailureHandler onFailure, size_t threads)
    : FWindow(window == 0 ? 1 : window), FOnFailure(std::move(onFailure)) {
  const size_t count = threads == 0 ? 1 : threads;
  for (size_t i = 0; i < count; ++i) {
    try {
      FThreads.emplace_back([this] { Run(); });
    } catch (const std::system_error&) {
      // No thread to spare: the ones running, and the owner, copy the rest.
      if (!FThreads.empty()) break;
      throw;
    }
  }
}

TBackgroundCopier::~TBackgroundCopier() {
  {
    std::lock_guard lock(FLock);
    FStopping = true;
    FQueue.clear();
  }
  FWorkQueued.notify_all();
  for (std::thread& thread : FThreads) thread.join();
}

uint64_t TBackgroundCopier::Queue(std::string name, std::string from, std::string to) {
  std::unique_lock lock(FLock);
  // A full window waits for a copying thread to take the oldest: the owner's
  // own preparation of the next files is what keeps them busy.
  while (!FFailed && FQueue.size() >= FWindow) {
    FOwnerWaiting = true;
    FCopyEnded.wait(lock);
    FOwnerWaiting = false;
  }
  if (FFailed) HandOverFailure(lock);
  const uint64_t order = FQueued++;
  FQueue.push_back({order, std::move(name), std::move(from), std::move(to)});
  const bool wake = FWorkersWaiting > 0;
  lock.unlock();
  if (wake) FWorkQueued.notify_one();
  return order;
}

void TBackgroundCopier::WaitFor(uint64_t copy) {
  std::unique_lock lock(FLock);
  for (;;) {
    if (FFailed) {
      HandOverFailure(lock);
      return;
    }
    // The queue is in the order of the numbers, whatever was taken out of it.
    auto waiting = std::lower_bound(FQueue.begin(), FQueue.end(), copy,
                                    [](const Copy& c, uint64_t order) { return c.order < order; });
    if (waiting != FQueue.end() && waiting->order == copy) {
      RunAt(lock, static_cast<size_t>(waiting - FQueue.begin()));
      continue;
    }
    if (std::find(FRunningCopies.begin(), FRunningCopies.end(), copy) == FRunningCopies.end()) {
      return;
    }
    FOwnerWaiting = true;
    FCopyEnded.wait(lock);
    FOwnerWaiting = false;
  }
}

void TBackgroundCopier::Finish() {
  std::unique_lock lock(FLock);
  while (!FFailed && !FQueue.empty()) RunOldest(lock);
  WaitForRunning(lock);
  if (FFailed) HandOverFailure(lock);
}

void TBackgroundCopier::Settle() noexcept {
  std::unique_lock lock(FLock);
  while (!FQueue.empty()) RunOldest(lock);
  WaitForRunning(lock);
  FFailed = false;
  FFailure = nullptr;
  FFailedName.clear();
}

void TBackgroundCopier::HandOverFailure(std::unique_lock<std::mutex>& lock) {
  // A copy made here may fail too, and is then the one handed over.
  while (!FQueue.empty()) RunOldest(lock);
  WaitForRunning(lock);
  RaiseFailure(lock);
}

void TBackgroundCopier::WaitForRunning(std::unique_lock<std::mutex>& lock) {
  while (FRunning > 0) {
    FOwnerWaiting = true;
    FCopyEnded.wait(lock);
    FOwnerWaiting = false;
  }
}

void TBackgroundCopier::RaiseFailure(std::unique_lock<std::mutex>& lock) {
  std::string name = std::move(FFailedName);
  std::exception_ptr error = std::exchange(FFailure, nullptr);
  FFailed = false;
  lock.unlock();
  FOnFailure(name, error);
  lock.lock();
}

void TBackgroundCopier::RunOldest(std::unique_lock<std::mutex>& lock) { RunAt(lock, 0); }

void TBackgroundCopier::RunAt(std::unique_lock<std::mutex>& lock, size_t position) {
  Copy copy = std::move(FQueue[position]);
  FQueue.erase(FQueue.begin() + static_cast<std::ptrdiff_t>(position));
  ++FRunning;
  FRunningCopies.push_back(copy.order);
  lock.unlock();
  std::exception_ptr error;
  try {
    platform::CopyFile(copy.from, copy.to, false, platform::CopyWriteBack::Start);
  } catch (...) {
    error = std::current_exception();
  }
  lock.lock();
  --FRunning;
  std::erase(FRunningCopies, copy.order);
  if (error && (!FFailed || copy.order < FFailedOrder)) {
    FFailed = true;
    FFailedOrder = copy.order;
    FFailedName = std::move(copy.name);
    FFailure = error;
    // Nothing queued after a failure is started; what was queued before it
    // is still made.
    while (!FQueue.empty() && FQueue.back().order > copy.order) FQueue.pop_back();
  }
}

void TBackgroundCopier::Run() {
  std::unique_lock lock(FLock);
  for (;;) {
    while (!FStopping && FQueue.empty()) {
      ++FWorkersWaiting;
      FWorkQueued.wait(lock);
      --FWorkersWaiting;
    }
    if (FStopping) return;
    RunOldest(lock);
    if (FOwnerWaiting) FCopyEnded.notify_one();
  }
}
