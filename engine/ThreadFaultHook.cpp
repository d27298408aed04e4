/*
 * Links live hooks into a process-wide stack: construction pushes, destruction restores the one
 * before, and CheckThreadFault runs only the newest, so nested hooks must end in reverse order of
 * creation.
 */
#include "engine/ThreadFaultHook.h"

#include <atomic>
#include <utility>

namespace {

std::atomic<const TThreadFaultHook*> gInstalledHook{nullptr};

}  // namespace

TThreadFaultHook::TThreadFaultHook(Callback callback)
    : FCallback(std::move(callback)), FPrevious(gInstalledHook.load(std::memory_order_acquire)) {
  gInstalledHook.store(this, std::memory_order_release);
}

TThreadFaultHook::~TThreadFaultHook() {
  gInstalledHook.store(FPrevious, std::memory_order_release);
}

void CheckThreadFault(const char* thread) {
  const TThreadFaultHook* hook = gInstalledHook.load(std::memory_order_acquire);
  if (hook && hook->FCallback) hook->FCallback(thread);
}
