#pragma once

#include <functional>

// The threads an engine starts (the copier's, the prefetcher's) catch at
// their edge whatever their own code throws, and hand it to their owner, who
// raises it as the run's error: nothing escapes a thread to end the process.
// Their own code (planning, bookkeeping) can fail only for want of memory, so
// tests make it fail here instead: every such thread calls CheckThreadFault
// once per turn of its loop, outside the try blocks of the work it does.
//
// While a TThreadFaultHook lives, CheckThreadFault calls its callback with
// the thread's kind ("BackgroundCopier", "ChunkPrefetcher"); an exception the
// callback throws is the thread's own failure. Without a hook the cost is one
// atomic load. Install and remove a hook only while no engine thread runs;
// the callback runs on the engine's threads.
class TThreadFaultHook {
 public:
  using Callback = std::function<void(const char* thread)>;
  explicit TThreadFaultHook(Callback callback);
  ~TThreadFaultHook();
  TThreadFaultHook(const TThreadFaultHook&) = delete;
  TThreadFaultHook& operator=(const TThreadFaultHook&) = delete;

 private:
  Callback FCallback;
  const TThreadFaultHook* FPrevious;

  friend void CheckThreadFault(const char* thread);
};

void CheckThreadFault(const char* thread);
