#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "jobs/ThreadPool.h"
#include "platform/Errors.h"

namespace {

// A latch the tests open by hand.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard lock(FLock);
      FOpen = true;
    }
    FOpened.notify_all();
  }
  void WaitOpen() {
    std::unique_lock lock(FLock);
    FOpened.wait(lock, [this] { return FOpen; });
  }
  // False when the gate is still shut after `timeout`.
  bool WaitOpenFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(FLock);
    return FOpened.wait_for(lock, timeout, [this] { return FOpen; });
  }

 private:
  std::mutex FLock;
  std::condition_variable FOpened;
  bool FOpen = false;
};

TEST(ThreadPoolTest, ShutdownRunsQueuedWorkAndJoins) {
  std::atomic<int> ran{0};
  TThreadPool pool;
  for (int i = 0; i < 20; ++i) pool.Submit([&] { ++ran; });
  pool.Shutdown();
  EXPECT_EQ(ran.load(), 20);
  EXPECT_TRUE(pool.Stopping());
  EXPECT_THROW(pool.Submit([] {}), Exception);
  pool.Shutdown();  // a second shutdown does nothing
}

TEST(ThreadPoolTest, BlockedTaskDoesNotHoldUpTheNext) {
  TThreadPool pool;
  Gate blocked;
  Gate second;
  pool.Submit([&] { blocked.WaitOpen(); });
  // With every thread busy the pool starts another, so this one runs.
  pool.Submit([&] { second.Open(); });
  second.WaitOpen();
  EXPECT_EQ(pool.ThreadCount(), 2);
  blocked.Open();
  pool.Shutdown();
}

TEST(ThreadPoolTest, ShutdownWakesSleepers) {
  TThreadPool pool;
  std::atomic<bool> answer{true};
  Gate sleeping;
  pool.Submit([&] {
    sleeping.Open();
    // An hour: only the shutdown can end this sleep within the test.
    answer = pool.SleepFor(3600 * 1000);
  });
  sleeping.WaitOpen();
  pool.Shutdown();
  EXPECT_FALSE(answer.load());
  EXPECT_FALSE(pool.SleepFor(1));
}

TEST(ThreadPoolTest, SleepForAnswersTrueWhileRunning) {
  TThreadPool pool;
  EXPECT_TRUE(pool.SleepFor(0));
  EXPECT_FALSE(pool.Stopping());
}

TEST(ThreadPoolTest, EscapingFailureDoesNotStopTheWorker) {
  TThreadPool pool;
  Gate after;
  std::atomic<bool> threw{false};
  pool.Submit([&] {
    threw = true;
    throw std::runtime_error("lost");
  });
  pool.Submit([&] { after.Open(); });
  // Bounded, so that a pool that lost its worker fails instead of hanging.
  EXPECT_TRUE(after.WaitOpenFor(std::chrono::seconds(20)));
  EXPECT_TRUE(threw.load());
  pool.Shutdown();
}

}  // namespace
