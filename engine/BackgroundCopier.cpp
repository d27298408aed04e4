#include "engine/BackgroundCopier.h"

#include <utility>

#include "platform/Files.h"

// Waking a thread is a system call, and so is going to sleep. The copying
// thread therefore sleeps only when there is nothing to copy and is woken
// once half a window is waiting; the owner does not sleep while copies wait
// but makes the oldest one itself.

TBackgroundCopier::TBackgroundCopier(size_t window, TFailureHandler onFailure)
    : FWindow(window == 0 ? 1 : window), FOnFailure(std::move(onFailure)) {
  FThread = std::thread([this] { Run(); });
}

TBackgroundCopier::~TBackgroundCopier() {
  {
    std::lock_guard lock(FLock);
    FStopping = true;
    FQueue.clear();
  }
  FWorkQueued.notify_one();
  FThread.join();
}

void TBackgroundCopier::Queue(std::string name, std::string from, std::string to) {
  std::unique_lock lock(FLock);
  while (!FFailure && FQueue.size() >= FWindow) RunOldest(lock);
  if (FFailure) RaiseFailure(lock);
  FQueue.push_back({std::move(name), std::move(from), std::move(to)});
  const bool wake = FWorkerWaiting && FQueue.size() >= (FWindow + 1) / 2;
  lock.unlock();
  if (wake) FWorkQueued.notify_one();
}

void TBackgroundCopier::Finish() {
  std::unique_lock lock(FLock);
  while (!FFailure && !FQueue.empty()) RunOldest(lock);
  WaitForRunning(lock);
  if (FFailure) RaiseFailure(lock);
}

void TBackgroundCopier::Settle() noexcept {
  std::unique_lock lock(FLock);
  while (!FFailure && !FQueue.empty()) RunOldest(lock);
  WaitForRunning(lock);
  FFailure = nullptr;
  FFailedName.clear();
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
  lock.unlock();
  FOnFailure(name, error);
  lock.lock();
}

void TBackgroundCopier::RunOldest(std::unique_lock<std::mutex>& lock) {
  Copy copy = std::move(FQueue.front());
  FQueue.pop_front();
  ++FRunning;
  lock.unlock();
  std::exception_ptr error;
  try {
    platform::CopyFile(copy.from, copy.to, false);
  } catch (...) {
    error = std::current_exception();
  }
  lock.lock();
  --FRunning;
  if (error && !FFailure) {
    FFailedName = std::move(copy.name);
    FFailure = error;
    FQueue.clear();  // nothing after a failure is copied
  }
}

void TBackgroundCopier::Run() {
  std::unique_lock lock(FLock);
  for (;;) {
    while (!FStopping && FQueue.empty()) {
      FWorkerWaiting = true;
      FWorkQueued.wait(lock);
      FWorkerWaiting = false;
    }
    if (FStopping) return;
    RunOldest(lock);
    if (FOwnerWaiting && FRunning == 0) FCopyEnded.notify_one();
  }
}
