#include "engine/BackgroundDigests.h"

#include <algorithm>
#include <utility>

#include "platform/FileChanges.h"

TBackgroundDigests::TBackgroundDigests(size_t threads)
    : FThreadCount(threads ? threads
                           : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4)) {}

TBackgroundDigests::~TBackgroundDigests() {
  {
    std::lock_guard lock(FLock);
    FStopping = true;
  }
  FQueued.notify_all();
  for (std::thread& thread : FThreads) thread.join();
}

size_t TBackgroundDigests::Add(std::string path, std::optional<uint32_t> mode) {
  size_t index;
  {
    std::lock_guard lock(FLock);
    index = FItems.size();
    FItems.emplace_back();
    FItems.back().path = std::move(path);
    FItems.back().mode = mode;
  }
  // The threads start with the first file, so that a run without new files
  // starts none.
  if (FThreads.size() < FThreadCount) {
    try {
      FThreads.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // A thread that cannot be started leaves its share to Wait.
    }
  }
  FQueued.notify_one();
  return index;
}

tuf::FileDigest TBackgroundDigests::Wait(size_t index) {
  std::unique_lock lock(FLock);
  TItem& item = FItems.at(index);
  if (!item.done && FNext <= index && FThreads.empty()) {
    // No thread to take it: read it here, in order.
    lock.unlock();
    return Take(item);
  }
  FDone.wait(lock, [&] { return item.done; });
  if (item.error) std::rethrow_exception(item.error);
  return *item.digest;
}

tuf::FileDigest TBackgroundDigests::Take(const TItem& item) {
  tuf::FileDigest digest = tuf::DigestFile(item.path);
  if (item.mode) platform::SetFileMode(item.path, *item.mode);
  return digest;
}

void TBackgroundDigests::Work() {
  std::unique_lock lock(FLock);
  for (;;) {
    FQueued.wait(lock, [&] { return FStopping || FNext < FItems.size(); });
    if (FStopping) return;
    TItem& item = FItems[FNext++];
    lock.unlock();
    std::optional<tuf::FileDigest> digest;
    std::exception_ptr error;
    try {
      digest = Take(item);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    item.digest = std::move(digest);
    item.error = error;
    item.done = true;
    FDone.notify_all();
  }
}
