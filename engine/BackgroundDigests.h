#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/tuf/Crypto.h"

// Reads files and takes their length and SHA-256 on a few threads of its own,
// in the order they are added, while its owner goes on fetching the next ones,
// and gives each the permission bits it is to have, if any, once read; Wait
// hands over a result, the digest or what reading the file (or setting its
// mode) threw. A file's bytes must not change once added. The destructor lets
// the work in hand end and drops the rest.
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

  // Queues the file `path`, to get the permission bits `mode` (0777) after it
  // is read when given; returns its number for Wait.
  size_t Add(std::string path, std::optional<uint32_t> mode = std::nullopt);
  // The digest of file number `index`, once it is taken; rethrows its error.
  tuf::FileDigest Wait(size_t index);

 private:
  struct TItem {
    std::string path;
    std::optional<uint32_t> mode;
    bool done = false;
    std::optional<tuf::FileDigest> digest;
    std::exception_ptr error;
  };

  // Reads the item's file, then gives it its mode.
  static tuf::FileDigest Take(const TItem& item);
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
