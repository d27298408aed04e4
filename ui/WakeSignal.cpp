/*
 * Holds a wake-up in a flag under a mutex until a wait consumes it; repeated notifications merge
 * into one.
 */
#include "ui/WakeSignal.h"

#include <chrono>

void WakeSignal::Notify() {
  {
    std::lock_guard lock(FMutex);
    FNotified = true;
  }
  FCondition.notify_all();
}

void WakeSignal::Wait(int timeoutMs) {
  std::unique_lock lock(FMutex);
  FCondition.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return FNotified; });
  FNotified = false;
}
