#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// Encoded answers kept for reuse, keyed by a text that identifies the answer exactly (see
// ClientUpdateService::AnswerIdentity): when many clients fetch the same chunks of an
// unchanged master file, each chunk is read, encoded and compressed once, and every reply
// that sends it shares the one immutable buffer (a reply being written to a slow client keeps
// its buffer alive after the cache has let it go). The least recently used answers go first
// when the total size would pass the limit.
//
// While an answer is being made, other requests for the same key wait for it instead of
// making it again, so a crowd asking for the same new chunk costs one read and one encoding.
//
// Owned by the server core; shared by every request thread; all members are thread-safe.
class AnswerCache {
 public:
  using Answer = std::shared_ptr<const std::string>;

  explicit AnswerCache(size_t byteLimit);

  // The answer kept under `key`, or nothing.
  Answer Find(const std::string& key);

  // Keeps `answer` under `key`, replacing what was there. An answer larger than the whole
  // limit is not kept.
  void Put(const std::string& key, Answer answer);

  // The answer kept under `key`; otherwise makes it with `make` (on this thread, while
  // other callers with the same key wait for it) and keeps it when `keep` says so. A waiter
  // receives the answer made for it even when it is not kept. When `make` throws, the
  // exception reaches this caller and each waiter makes the answer itself.
  Answer Obtain(const std::string& key, const std::function<std::string()>& make,
                const std::function<bool(const std::string&)>& keep);

  // The bytes of the answers kept.
  size_t Bytes() const;

 private:
  using Order = std::list<std::string>;  // keys, most recently used first

  struct Slot {
    Answer answer;
    Order::iterator position;
  };

  // An answer being made: its waiters look here for the outcome.
  struct Making {
    bool done = false;
    Answer answer;  // null when making failed
  };

  // REQUIRES: FMutex held.
  Answer FindLocked(const std::string& key);
  void PutLocked(const std::string& key, Answer answer);

  size_t FByteLimit;
  size_t FBytes = 0;
  mutable std::mutex FMutex;
  std::condition_variable FMade;
  Order FOrder;
  std::map<std::string, Slot> FSlots;
  std::map<std::string, std::shared_ptr<Making>> FMaking;
};
