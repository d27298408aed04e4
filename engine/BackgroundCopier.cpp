#include "engine/BackgroundCopier.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "engine/NewFileMode.h"
#include "engine/ThreadFaultHook.h"
#include "platform/FileCopy.h"

// Waking a thread is a system call, and so is going to sleep. A copying
// thread therefore sleeps only when there is nothing to copy and is woken
// only when one sleeps; the owner sleeps only on a full window, and at the
// end makes the copies still waiting itself.

TBackgroundCopier::TBackgroundCopier(size_t window, TFailureHandler onFailure, size_t threads,
                                     TFailureNotice onNotice)
    : FWindow(window == 0 ? 1 : window),
      FOnFailure(std::move(onFailure)),
      FOnNotice(std::move(onNotice)) {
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

uint64_t TBackgroundCopier::Queue(std::string name, std::string from, std::string to,
                                  std::optional<uint32_t> replacedMode) {
  std::unique_lock lock(FLock);
  // A full window waits for a copying thread to take the oldest: the owner's
  // own preparation of the next files is what keeps them busy.
  while (!FFailed && FQueue.size() >= FWindow) OwnerWait(lock);
  if (FFailed) HandOverFailure(lock);
  const uint64_t order = FQueued++;
  FQueue.push_back({order, std::move(name), std::move(from), std::move(to), replacedMode});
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
    if (std::none_of(FRunningCopies.begin(), FRunningCopies.end(),
                     [copy](const Running& running) { return running.order == copy; })) {
      return;
    }
    OwnerWait(lock);
  }
}

void TBackgroundCopier::Finish() {
  std::unique_lock lock(FLock);
  while (!FFailed && !FQueue.empty()) RunOldest(lock);
  WaitForRunning(lock);
  if (FFailed) HandOverFailure(lock);
}

void TBackgroundCopier::CheckFailure() {
  std::unique_lock lock(FLock);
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
  while (FRunning > 0) OwnerWait(lock);
}

void TBackgroundCopier::SetProgressHandler(TProgressHandler handler,
                                           std::chrono::milliseconds every) {
  std::lock_guard lock(FLock);
  FOnProgress = std::move(handler);
  FProgressEvery = every;
}

void TBackgroundCopier::OwnerWait(std::unique_lock<std::mutex>& lock) {
  FOwnerWaiting = true;
  if (!FOnProgress) {
    FCopyEnded.wait(lock);
    FOwnerWaiting = false;
    return;
  }
  const bool ended = FCopyEnded.wait_for(lock, FProgressEvery) == std::cv_status::no_timeout;
  FOwnerWaiting = false;
  if (ended) return;
  const Running* longest = nullptr;
  for (const Running& running : FRunningCopies) {
    if (running.size.load(std::memory_order_relaxed) == 0) continue;
    if (!longest || running.started < longest->started) longest = &running;
  }
  if (!longest) return;
  const std::string name = longest->name;
  const uint64_t copied = longest->copied.load(std::memory_order_relaxed);
  const uint64_t size = longest->size.load(std::memory_order_relaxed);
  const auto now = std::chrono::steady_clock::now();
  const auto running = now - longest->started;
  FProgressTold = now;
  lock.unlock();
  FOnProgress(name, copied, size, running);
  lock.lock();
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
  Running& running = FRunningCopies.emplace_back();
  const auto entry = std::prev(FRunningCopies.end());
  // The owner making a copy itself waits for nothing else meanwhile, so the
  // copy tells the handler itself.
  const bool onOwner = std::this_thread::get_id() == FOwner;
  const bool observed = static_cast<bool>(FOnProgress);
  platform::CopyProgress progress;
  // What may fail for want of memory comes before the copy counts as
  // running: a thread that fails here leaves no copy the owner waits for.
  try {
    running.order = copy.order;
    running.name = copy.name;
    running.started = std::chrono::steady_clock::now();
    if (observed) {
      progress = [&](uint64_t copied, uint64_t size) {
        running.copied.store(copied, std::memory_order_relaxed);
        running.size.store(size, std::memory_order_relaxed);
        if (!onOwner) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - FProgressTold < FProgressEvery) return;
        FProgressTold = now;
        FOnProgress(copy.name, copied, size, now - running.started);
      };
    }
  } catch (...) {
    FRunningCopies.erase(entry);
    throw;
  }
  ++FRunning;
  // The copy ends, with FLock held, however this routine is left.
  struct EndOfCopy {
    TBackgroundCopier& copier;
    std::list<Running>::iterator entry;
    ~EndOfCopy() {
      --copier.FRunning;
      copier.FRunningCopies.erase(entry);
    }
  } endOfCopy{*this, entry};
  lock.unlock();
  std::exception_ptr error;
  try {
    platform::CopyFile(copy.from, copy.to, false, platform::CopyWriteBack::Start, progress,
                       NewFileModeFor(copy.from, copy.replacedMode));
  } catch (...) {
    error = std::current_exception();
  }
  lock.lock();
  if (error && (!FFailed || copy.order < FFailedOrder)) {
    FFailed = true;
    FFailedOrder = copy.order;
    FFailedName = copy.name;
    FFailure = error;
    // Nothing queued after a failure is started; what was queued before it
    // is still made.
    while (!FQueue.empty() && FQueue.back().order > copy.order) FQueue.pop_back();
    // Told at once, not when the owner next looks: the log shows the
    // failure where it happened. The copy still counts as running, so the
    // owner hands the failure over only after the notice.
    lock.unlock();
    Notice(copy.name, error);
    lock.lock();
  }
}

void TBackgroundCopier::Notice(const std::string& name, std::exception_ptr error) noexcept {
  if (!FOnNotice) return;
  try {
    FOnNotice(name, std::move(error));
  } catch (...) {
    // A notice is only told; the handler still raises the failure.
  }
}

void TBackgroundCopier::Run() noexcept {
  try {
    CopyTurns();
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    // Told before the owner can hand the failure over.
    Notice(std::string(), error);
    std::unique_lock lock(FLock);
    // Before every copy: it is the failure handed over, and nothing queued
    // is started any more.
    FFailed = true;
    FFailedOrder = 0;
    FFailedName.clear();
    FFailure = error;
    FQueue.clear();
    lock.unlock();
    FCopyEnded.notify_all();
  }
}

void TBackgroundCopier::CopyTurns() {
  std::unique_lock lock(FLock);
  for (;;) {
    while (!FStopping && FQueue.empty()) {
      ++FWorkersWaiting;
      FWorkQueued.wait(lock);
      --FWorkersWaiting;
    }
    if (FStopping) return;
    CheckThreadFault("BackgroundCopier");
    RunOldest(lock);
    if (FOwnerWaiting) FCopyEnded.notify_one();
  }
}
