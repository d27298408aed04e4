// The cache of encoded answers: one shared buffer per answer, a limit in bytes, and one
// making of an answer however many requests ask for it at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "appserver/AnswerCache.h"

namespace {

AnswerCache::Answer Text(const std::string& text) {
  return std::make_shared<const std::string>(text);
}

TEST(AnswerCache, HandsOutOneBufferAndDropsTheLeastRecentlyUsedPastTheLimit) {
  AnswerCache cache(10);
  AnswerCache::Answer a = Text("aaaa");
  cache.Put("a", a);
  cache.Put("b", Text("bbbb"));
  EXPECT_EQ(cache.Find("a").get(), a.get());  // the same bytes, not a copy; "a" is now recent
  cache.Put("c", Text("cccc"));               // 12 bytes would pass the limit: "b" goes
  EXPECT_EQ(cache.Find("b"), nullptr);
  EXPECT_EQ(*cache.Find("a"), "aaaa");
  EXPECT_EQ(*cache.Find("c"), "cccc");
  EXPECT_EQ(cache.Bytes(), 8u);

  cache.Put("huge", Text(std::string(11, 'h')));  // larger than the whole limit: not kept
  EXPECT_EQ(cache.Find("huge"), nullptr);
  EXPECT_EQ(cache.Bytes(), 8u);
  cache.Put("a", Text("A"));  // replaced, and counted anew
  EXPECT_EQ(*cache.Find("a"), "A");
  EXPECT_EQ(cache.Bytes(), 5u);
  // A buffer handed out stays whole after the cache has let it go.
  EXPECT_EQ(*a, "aaaa");
}

TEST(AnswerCache, ManyCallersOfOneKeyMakeTheAnswerOnce) {
  AnswerCache cache(1 << 20);
  std::atomic<int> made{0};
  auto make = [&] {
    ++made;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return std::string(1000, 'x');
  };
  std::vector<AnswerCache::Answer> answers(8);
  std::vector<std::thread> callers;
  for (auto& answer : answers) {
    callers.emplace_back(
        [&] { answer = cache.Obtain("chunk", make, [](const std::string&) { return true; }); });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(made, 1);
  for (const AnswerCache::Answer& answer : answers) EXPECT_EQ(answer.get(), answers[0].get());
  EXPECT_EQ(cache.Find("chunk").get(), answers[0].get());
}

TEST(AnswerCache, AnAnswerNotToKeepReachesItsWaitersAndAFailureIsNotKept) {
  AnswerCache cache(1 << 20);
  auto never = [](const std::string&) { return false; };
  AnswerCache::Answer error = cache.Obtain(
      "e", [] { return std::string("error:1"); }, never);
  EXPECT_EQ(*error, "error:1");
  EXPECT_EQ(cache.Find("e"), nullptr);

  auto always = [](const std::string&) { return true; };
  EXPECT_THROW(cache.Obtain(
                   "f", []() -> std::string { throw std::runtime_error("disk"); }, always),
               std::runtime_error);
  // The failed making left nothing behind: the next caller makes the answer.
  EXPECT_EQ(*cache.Obtain(
                "f", [] { return std::string("ok"); }, always),
            "ok");
  EXPECT_EQ(*cache.Find("f"), "ok");
}

}  // namespace
