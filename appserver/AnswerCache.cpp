/*
 * Keeps answers in a map, with a list of their keys in order of use, and lets one thread make a
 * missing answer while others wait for it. One mutex guards the map, the list, the byte count and
 * the answers in the making; it is released while `make` and `keep` run, so a slow answer does not
 * hold up other keys.
 */
#include "appserver/AnswerCache.h"

AnswerCache::AnswerCache(size_t byteLimit) : FByteLimit(byteLimit) {}

AnswerCache::Answer AnswerCache::Find(const std::string& key) {
  std::lock_guard lock(FMutex);
  return FindLocked(key);
}

void AnswerCache::Put(const std::string& key, Answer answer) {
  std::lock_guard lock(FMutex);
  PutLocked(key, std::move(answer));
}

size_t AnswerCache::Bytes() const {
  std::lock_guard lock(FMutex);
  return FBytes;
}

AnswerCache::Answer AnswerCache::Obtain(const std::string& key,
                                        const std::function<std::string()>& make,
                                        const std::function<bool(const std::string&)>& keep) {
  std::shared_ptr<Making> making;
  {
    std::unique_lock lock(FMutex);
    if (Answer found = FindLocked(key)) return found;
    auto busy = FMaking.find(key);
    if (busy != FMaking.end()) {
      std::shared_ptr<Making> other = busy->second;
      // One condition variable serves all keys, so a waiter wakes for others' answers too and
      // checks its own flag. Its shared pointer keeps the outcome alive after the maker has erased
      // it from FMaking.
      FMade.wait(lock, [&] { return other->done; });
      if (other->answer) return other->answer;
      // Making it failed over there: try here, without waiting for anyone.
    } else {
      making = std::make_shared<Making>();
      FMaking.emplace(key, making);
    }
  }
  Answer answer;
  try {
    answer = std::make_shared<const std::string>(make());
  } catch (...) {
    // Null when this thread is retrying after another's failure: it announced nothing, so it has
    // nobody to wake.
    if (making) {
      std::lock_guard lock(FMutex);
      making->done = true;
      FMaking.erase(key);
      FMade.notify_all();
    }
    throw;
  }
  bool kept = keep(*answer);
  std::lock_guard lock(FMutex);
  if (kept) PutLocked(key, answer);
  if (making) {
    making->done = true;
    making->answer = answer;
    FMaking.erase(key);
    FMade.notify_all();
  }
  return answer;
}

AnswerCache::Answer AnswerCache::FindLocked(const std::string& key) {
  auto found = FSlots.find(key);
  if (found == FSlots.end()) return nullptr;
  // splice relinks the node without copying it, so the iterator stored in the slot stays valid.
  FOrder.splice(FOrder.begin(), FOrder, found->second.position);
  return found->second.answer;
}

void AnswerCache::PutLocked(const std::string& key, Answer answer) {
  if (!answer || answer->size() > FByteLimit) return;
  if (auto old = FSlots.find(key); old != FSlots.end()) {
    FBytes -= old->second.answer->size();
    FOrder.erase(old->second.position);
    FSlots.erase(old);
  }
  // With a limit of 100, kept answers of 60 (oldest) and 30 and a new one of 20, 110 is too much:
  // the 60 goes and 50 bytes remain. The size check above ensures that the new answer fits at the
  // latest when the cache is empty.
  while (FBytes + answer->size() > FByteLimit && !FOrder.empty()) {
    auto victim = FSlots.find(FOrder.back());
    FBytes -= victim->second.answer->size();
    FSlots.erase(victim);
    FOrder.pop_back();
  }
  FOrder.push_front(key);
  FBytes += answer->size();
  FSlots.emplace(key, Slot{std::move(answer), FOrder.begin()});
}
