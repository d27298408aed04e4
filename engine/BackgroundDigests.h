#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/tuf/Crypto.h"

// Reads files and takes their length and SHA-256 on a few threads of its own,
// in the order they are added, while its owner goes on fetching the next ones;
// Wait hands over a result, the digest or what reading the file threw. A file
// must not change once added. The destructor lets the digests in hand end and
// drops the rest.
//
// Owned by one thread, which makes every call.
class TBackgroundDigests {
 public:
  // `threads`: at most that many reading threads (0: up to four, no more
  // than there are processors).
  explicit TBackgroundDigests(size_t threads = 0);
  ~TBackgroundDigests();
  TBackgroundDigests(const TBackgroundDigests&) = delete;
  TBackgroundDigests& operator=(const TBackgroundDigests&) = delete;

  // Queues the file `path`; returns its number for Wait.
  size_t Add(std::string path);
  // The digest of file number `index`, once it is taken; rethrows its error.
  tuf::FileDigest Wait(size_t index);

 private:
  struct TItem {
    std::string path;
    bool done = false;
    std::optional<tuf::FileDigest> digest;
    std::exception_ptr error;
  };

  void Work();

  std::mutex FLock;
  std::condition_variable FQueued;  // an item was added, or the end is near
  std::condition_variable FDone;    // an item was digested
  std::deque<TItem> FItems;         // stable addresses: items are never removed
  size_t FNext = 0;                 // the first item no thread has taken
  bool FStopping = false;
  size_t FThreadCount;
  std::vector<std::thread> FThreads;
};
