#pragma once

#include <condition_variable>
#include <mutex>

// A wake-up call that is never lost: Notify before Wait makes the next Wait
// return at once. Toolkits without an event source of their own wait on it.
// Notify from any thread; Wait from one thread at a time.
class WakeSignal {
 public:
  void Notify();
  // Blocks until Notify was called since the last Wait returned, or until
  // `timeoutMs` milliseconds have passed.
  void Wait(int timeoutMs);

 private:
  std::mutex FMutex;
  std::condition_variable FCondition;
  bool FNotified = false;
};
