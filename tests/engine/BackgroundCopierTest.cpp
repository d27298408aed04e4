#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/BackgroundCopier.h"
#include "platform/Errors.h"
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

}  // namespace
