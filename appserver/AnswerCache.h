#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// Encoded answers kept for reuse, keyed by a text that identifies the answer exactly (see
// ClientUpdateService::AnswerIdentity): when many clients fetch the same chunks of an
// unchanged master file, each chunk is read, encoded and compressed once. The least
// recently used answers go first when the total size would pass the limit.
//
// Owned by the server core; shared by every request thread; all members are thread-safe.
class AnswerCache {
 public:
  explicit AnswerCache(size_t byteLimit);

  std::optional<std::string> Find(const std::string& key);
  // An answer larger than the whole limit is not kept.
  void Put(const std::string& key, std::string answer);

 private:
  using Order = std::list<std::string>;  // keys, most recently used first

  struct Slot {
    std::string answer;
    Order::iterator position;
  };

  size_t FByteLimit;
  size_t FBytes = 0;
  std::mutex FMutex;
  Order FOrder;
  std::map<std::string, Slot> FSlots;
};
