#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/BackgroundCopier.h"
#include "engine/ClientUpdateClasses.h"
#include "engine/ThreadFaultHook.h"
#include "platform/Errors.h"
#include "platform/FileCopy.h"
#include "platform/FileFaultHook.h"
#include "platform/FileQueries.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

using etest::EngineFolderTest;

class BackgroundCopierTest : public EngineFolderTest {
 protected:
  // A handler that notes each failure and throws, as the engine's does.
  TBackgroundCopier::TFailureHandler Recording() {
    return [this](const std::string& name, std::exception_ptr error) {
      failures.push_back(name);
      std::rethrow_exception(error);
    };
  }

  std::vector<std::string> failures;
};

TEST_F(BackgroundCopierTest, CopiesEveryFileWhateverTheWindow) {
  // More copies than the window holds: the owner makes some of them itself.
  for (size_t window : {1u, 4u, 16u}) {
    SCOPED_TRACE(window);
    TBackgroundCopier copier(window, Recording());
    for (int i = 0; i < 40; ++i) {
      const std::string name = std::to_string(window) + "-" + std::to_string(i);
      copier.Queue(name, Make("from/" + name, "content " + name), At("to-" + name));
    }
    copier.Finish();
    for (int i = 0; i < 40; ++i) {
      const std::string name = std::to_string(window) + "-" + std::to_string(i);
      EXPECT_EQ(Read("to-" + name), "content " + name);
    }
  }
  EXPECT_TRUE(failures.empty());
}

TEST_F(BackgroundCopierTest, AFailureReachesTheOwnerOnceWithItsName) {
  TBackgroundCopier copier(4, Recording());
  copier.Queue("a", Make("from/a", "a"), At("to-a"));
  copier.Queue("b", At("from/missing"), At("to-b"));
  // The failure reaches the owner at its next call: queueing c, or the end.
  EXPECT_THROW(
      {
        copier.Queue("c", Make("from/c", "c"), At("to-c"));
        copier.Finish();
      },
      EOSError);
  EXPECT_EQ(failures, std::vector<std::string>{"b"});
  EXPECT_EQ(Read("to-a"), "a");
  EXPECT_FALSE(Exists("to-b"));
  // Once handed over, the failure is gone: the copier goes on.
  copier.Queue("d", Make("from/d", "d"), At("to-d"));
  copier.Finish();
  EXPECT_EQ(Read("to-d"), "d");
  EXPECT_EQ(failures.size(), 1u);
}

TEST_F(BackgroundCopierTest, NothingIsWrittenAfterTheCopierIsGone) {
  std::vector<std::string> targets;
  {
    TBackgroundCopier copier(64, Recording());
    for (int i = 0; i < 50; ++i) {
      const std::string name = std::to_string(i);
      copier.Queue(name, Make("from/" + name, std::string(64 * 1024, 'x')), At("to-" + name));
      targets.push_back("to-" + name);
    }
  }
  std::vector<bool> present;
  for (const std::string& target : targets) present.push_back(Exists(target));
  // Whatever was copied is whole; the rest never appears.
  for (size_t i = 0; i < targets.size(); ++i) {
    if (present[i]) {
      EXPECT_EQ(Read(targets[i]).size(), 64u * 1024) << targets[i];
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (size_t i = 0; i < targets.size(); ++i) EXPECT_EQ(Exists(targets[i]), present[i]);
}

TEST_F(BackgroundCopierTest, EveryFileIsCopiedOnceWhateverTheThreads) {
  // Each copy passes the fault hook once: counting its calls per target shows
  // that no copy is made twice and none is skipped.
  for (size_t threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    std::mutex lock;
    std::map<std::string, int> copies;
    platform::FileFaultHook hook(
        [&](platform::FileOperation operation, const std::string&, const std::string& target) {
          if (operation != platform::FileOperation::Copy) return;
          std::lock_guard guard(lock);
          ++copies[target];
        });
    TBackgroundCopier copier(4, Recording(), threads);
    std::vector<std::string> targets;
    for (int i = 0; i < 60; ++i) {
      const std::string name = std::to_string(threads) + "-" + std::to_string(i);
      targets.push_back(At("once-" + name));
      copier.Queue(name, Make("from/" + name, "content " + name), targets.back());
    }
    copier.Finish();
    EXPECT_EQ(copies.size(), targets.size());
    for (const std::string& target : targets) EXPECT_EQ(copies[target], 1) << target;
  }
  EXPECT_TRUE(failures.empty());
}

TEST_F(BackgroundCopierTest, TheFirstQueuedFailureIsHandedOverAndNothingIsWrittenAfterIt) {
  // Several copies fail while others run; whichever fails first in time, the
  // owner is handed the one queued first, once, and the copies queued before
  // it are all made.
  struct Case {
    size_t threads;
    size_t window;
  };
  for (Case c : {Case{1, 1}, Case{4, 4}, Case{8, 64}}) {
    SCOPED_TRACE(c.threads);
    failures.clear();
    const std::string tag = std::to_string(c.threads) + "-" + std::to_string(c.window);
    std::vector<std::string> made;
    {
      TBackgroundCopier copier(c.window, Recording(), c.threads);
      try {
        for (int i = 0; i < 200; ++i) {
          const std::string name = tag + "-" + std::to_string(i);
          // Copies 20, 25, 30, ... have no source and fail.
          const bool fails = i >= 20 && i % 5 == 0;
          const std::string from =
              fails ? At("from/missing-" + name) : Make("from/" + name, std::string(4096, 'x'));
          copier.Queue(name, from, At("to-" + name));
          made.push_back("to-" + name);
        }
        copier.Finish();
        ADD_FAILURE() << "no failure reached the owner";
      } catch (const EOSError&) {
      }
      ASSERT_EQ(failures, std::vector<std::string>{tag + "-20"});
      for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(Read("to-" + tag + "-" + std::to_string(i)), std::string(4096, 'x'));
      }
      // Once the failure is handed over nothing more is written, while the
      // copier lives and after.
      std::vector<bool> present;
      for (const std::string& target : made) present.push_back(Exists(target));
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      for (size_t i = 0; i < made.size(); ++i) EXPECT_EQ(Exists(made[i]), present[i]) << made[i];
    }
  }
}

TEST_F(BackgroundCopierTest, SettleMakesTheQueuedCopiesAndForgetsTheirFailure) {
  TBackgroundCopier copier(64, Recording(), 4);
  // The failing copy is queued last, so that no Queue call can hand it over.
  for (int i = 0; i < 11; ++i) {
    const std::string name = std::to_string(i);
    copier.Queue(name, i == 10 ? At("from/missing") : Make("from/s" + name, name), At("s-" + name));
  }
  copier.Settle();
  EXPECT_TRUE(failures.empty());
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Read("s-" + std::to_string(i)), std::to_string(i));
  EXPECT_FALSE(Exists("s-10"));
  // Nothing is left to hand over.
  copier.Finish();
  EXPECT_TRUE(failures.empty());
}

TEST_F(BackgroundCopierTest, WaitForMakesThatCopyAndLeavesTheOthersQueued) {
  // One copying thread held inside the first copy: WaitFor cannot lean on it,
  // so the owner makes the awaited copy itself, and nothing else.
  std::mutex lock;
  std::condition_variable released;
  bool release = false;
  std::vector<std::string> order;
  platform::FileFaultHook hook(
      [&](platform::FileOperation operation, const std::string&, const std::string& target) {
        if (operation != platform::FileOperation::Copy) return;
        std::unique_lock guard(lock);
        order.push_back(target);
        if (target == At("w-0")) released.wait(guard, [&] { return release; });
      });
  TBackgroundCopier copier(64, Recording(), 1);
  std::vector<uint64_t> numbers;
  for (int i = 0; i < 10; ++i) {
    const std::string name = std::to_string(i);
    numbers.push_back(copier.Queue(name, Make("from/w" + name, "w" + name), At("w-" + name)));
  }
  // The copying thread has taken copy 0 before copy 7 is awaited.
  for (;;) {
    std::lock_guard guard(lock);
    if (!order.empty()) break;
  }
  copier.WaitFor(numbers[7]);
  EXPECT_EQ(Read("w-7"), "w7");
  for (int i = 1; i < 10; ++i) EXPECT_EQ(Exists("w-" + std::to_string(i)), i == 7) << i;
  {
    std::lock_guard guard(lock);
    release = true;
  }
  released.notify_all();
  copier.WaitFor(numbers[0]);
  EXPECT_EQ(Read("w-0"), "w0");
  // A copy already made is not waited for again, nor made twice.
  copier.WaitFor(numbers[7]);
  copier.Finish();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Read("w-" + std::to_string(i)), "w" + std::to_string(i));
  EXPECT_EQ(std::count(order.begin(), order.end(), At("w-7")), 1);
  EXPECT_EQ(order.size(), 10u);
  EXPECT_TRUE(failures.empty());
}

TEST_F(BackgroundCopierTest, AFailureMeetsWaitForOrFinishOnceAfterTheEarlierCopies) {
  // Copy 20 fails. Awaiting it hands its failure over (unless queueing did
  // already); awaiting a later copy hands it over if it has happened by then,
  // else the end does. Either way once, and after every copy queued before it
  // was made.
  for (int awaited : {20, 25}) {
    for (size_t threads : {1u, 4u}) {
      SCOPED_TRACE(std::to_string(awaited) + " with " + std::to_string(threads));
      failures.clear();
      const std::string tag = std::to_string(awaited) + "-" + std::to_string(threads);
      TBackgroundCopier copier(64, Recording(), threads);
      std::vector<uint64_t> numbers;
      bool handedOver = false;
      try {
        // A thread may meet the failure while the copies are queued.
        for (int i = 0; i < 30; ++i) {
          const std::string name = tag + "-" + std::to_string(i);
          const std::string from = i == 20 ? At("from/missing") : Make("from/" + name, name);
          numbers.push_back(copier.Queue(name, from, At("f-" + name)));
        }
        copier.WaitFor(numbers[awaited]);
      } catch (const EOSError&) {
        handedOver = true;
      }
      if (awaited == 20) EXPECT_TRUE(handedOver);
      if (!handedOver) {
        EXPECT_EQ(Read("f-" + tag + "-" + std::to_string(awaited)),
                  tag + "-" + std::to_string(awaited));
        EXPECT_THROW(copier.Finish(), EOSError);
      }
      ASSERT_EQ(failures, std::vector<std::string>{tag + "-20"});
      for (int i = 0; i < 20; ++i) {
        const std::string name = tag + "-" + std::to_string(i);
        EXPECT_EQ(Read("f-" + name), name);
      }
      EXPECT_FALSE(Exists("f-" + tag + "-20"));
      copier.Finish();
      EXPECT_EQ(failures.size(), 1u);
    }
  }
}

TEST_F(BackgroundCopierTest, ALargeCopyTellsTheOwnerHowFarItHasComeWhileItWaits) {
  // Whether a copying thread or the owner makes the copy, the owner hears of
  // it on its own thread while it waits in Finish.
  const std::string content(static_cast<size_t>(3 * platform::kCopyProgressPiece), 'z');
  const std::string from = Make("from/large", content);
  for (size_t threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    TBackgroundCopier copier(4, Recording(), threads);
    struct Told {
      std::string name;
      uint64_t copied;
      uint64_t size;
    };
    std::vector<Told> told;
    const std::thread::id owner = std::this_thread::get_id();
    copier.SetProgressHandler(
        [&](const std::string& name, uint64_t copied, uint64_t size, std::chrono::nanoseconds) {
          EXPECT_EQ(std::this_thread::get_id(), owner);
          told.push_back({name, copied, size});
        },
        std::chrono::milliseconds(1));
    copier.Queue("small", Make("from/small", "s"), At("to-small"));
    copier.Queue("large", from, At("to-large-" + std::to_string(threads)));
    copier.Finish();
    // The same bytes (compared by their CRC: reading 96 MiB into a string
    // is slow in a checked build).
    EXPECT_EQ(FileCRC32(At("to-large-" + std::to_string(threads))), FileCRC32(from));
    EXPECT_EQ(platform::FileSize(At("to-large-" + std::to_string(threads))),
              static_cast<int64_t>(content.size()));
    ASSERT_FALSE(told.empty());
    uint64_t last = 0;
    for (const Told& t : told) {
      EXPECT_EQ(t.name, "large");
      EXPECT_EQ(t.size, content.size());
      EXPECT_GE(t.copied, last);
      EXPECT_LE(t.copied, t.size);
      last = t.copied;
    }
  }
  EXPECT_TRUE(failures.empty());
}

TEST_F(BackgroundCopierTest, AFailureOfACopyingThreadsOwnCodeReachesTheOwner) {
  // The second Queue waits for the thread to take the first copy, which the
  // thread's own code fails to do.
  TThreadFaultHook fault([](const char* thread) {
    if (std::string(thread) == "BackgroundCopier") throw std::runtime_error("bookkeeping failed");
  });
  std::vector<std::string> noticed;
  TBackgroundCopier copier(
      1, Recording(), 1,
      [&noticed](const std::string& name, std::exception_ptr) { noticed.push_back(name); });
  try {
    copier.Queue("first", Make("from/first", "1"), At("to-first"));
    copier.Queue("second", Make("from/second", "2"), At("to-second"));
    copier.Finish();
    ADD_FAILURE() << "no failure reached the owner";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "bookkeeping failed");
  }
  // A failure of no copy in particular, before every copy: none is made.
  EXPECT_EQ(failures, std::vector<std::string>{""});
  EXPECT_EQ(noticed, std::vector<std::string>{""});
  EXPECT_FALSE(Exists("to-first"));
  EXPECT_FALSE(Exists("to-second"));
}

}  // namespace
