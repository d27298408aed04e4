/*
 * A list of keys and a map of slots change together under one mutex. Each slot remembers its key's
 * list position, so a hit moves to the front without a search.
 */
#include "appserver/AnswerCache.h"

AnswerCache::AnswerCache(size_t byteLimit) : FByteLimit(byteLimit) {}

std::optional<std::string> AnswerCache::Find(const std::string& key) {
  std::lock_guard lock(FMutex);
  auto found = FSlots.find(key);
  if (found == FSlots.end()) return std::nullopt;
  FOrder.splice(FOrder.begin(), FOrder, found->second.position);
  return found->second.answer;
}

void AnswerCache::Put(const std::string& key, std::string answer) {
  if (answer.size() > FByteLimit) return;
  std::lock_guard lock(FMutex);
  if (auto old = FSlots.find(key); old != FSlots.end()) {
    FBytes -= old->second.answer.size();
    FOrder.erase(old->second.position);
    FSlots.erase(old);
  }
  // With a limit of 100 and 90 bytes held, a 20-byte answer evicts until at most 80 remain.
  while (FBytes + answer.size() > FByteLimit && !FOrder.empty()) {
    auto victim = FSlots.find(FOrder.back());
    FBytes -= victim->second.answer.size();
    FSlots.erase(victim);
    FOrder.pop_back();
  }
  FOrder.push_front(key);
  FBytes += answer.size();
  FSlots.emplace(key, Slot{std::move(answer), FOrder.begin()});
}
