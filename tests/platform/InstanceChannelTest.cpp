// The instance message between processes of one user over a local socket.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/Errors.h"
#include "platform/InstanceChannel.h"
#include "tests/support/ScratchFolder.h"

namespace {

// Polls up to 500 times, 10 ms apart, so a wait that fails ends after roughly five seconds. The
// last call catches a change made during the final sleep.
bool Eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

class InstanceChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied, since the pointer from getenv may no longer hold after setenv changes
    // the variable.
    if (const char* value = getenv("XDG_RUNTIME_DIR")) FSaved = value;
    // A deep folder: the socket must work past the short path limit too.
    FFolder = FScratch.Path() + "/" + std::string(60, 'r') + "/" + std::string(60, 'u');
    std::filesystem::create_directories(FFolder);
    setenv("XDG_RUNTIME_DIR", FFolder.c_str(), 1);
  }
  void TearDown() override {
    if (FSaved.empty()) {
      unsetenv("XDG_RUNTIME_DIR");
    } else {
      setenv("XDG_RUNTIME_DIR", FSaved.c_str(), 1);
    }
  }

  test_support::ScratchFolder FScratch;
  std::string FFolder;
  std::string FSaved;
};

const char kName[] = "Tarnel Soft Mutex: ZodeveVirevud_";

TEST_F(InstanceChannelTest, MessageReachesTheListenerOfThatNameOnly) {
  // Declared before the listener so that it outlives the callback that refers to it. It is atomic
  // because the callback may run on another thread.
  std::atomic<int> received{0};
  auto listener = platform::InstanceListener::Listen(kName, [&] { ++received; });
  EXPECT_TRUE(platform::SendInstanceMessage(kName));
  EXPECT_TRUE(platform::SendInstanceMessage(kName));
  EXPECT_TRUE(Eventually([&] { return received == 2; }));
  // The longer name begins with the listener's name, so matching by prefix would deliver this
  // message by mistake.
  EXPECT_FALSE(platform::SendInstanceMessage(std::string(kName) + "ABC"));
  EXPECT_EQ(received, 2);
}

TEST_F(InstanceChannelTest, SocketIsOwnerOnlyAndGoesWithTheListener) {
  const std::string file = platform::InstanceSocketFile(kName);
  // Searching backwards from position 0 can match only at the start, which makes this a test for
  // the leading folder.
  EXPECT_EQ(file.rfind(FFolder + "/", 0), 0u);
  {
    auto listener = platform::InstanceListener::Listen(kName, [] {});
    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u);
  }
  // The listener went out of scope above and must have taken its socket file along.
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(platform::SendInstanceMessage(kName));
}

TEST_F(InstanceChannelTest, LeftOverSocketIsReplacedButALiveListenerIsNot) {
  {
    auto first = platform::InstanceListener::Listen(kName, [] {});
    EXPECT_THROW(platform::InstanceListener::Listen(kName, [] {}), EOSError);
    // The refused second listener leaves the first one working.
    EXPECT_TRUE(platform::SendInstanceMessage(kName));
  }
  // A program that ended without cleaning up leaves a file at the socket's
  // path, on which nobody listens.
  const std::string file = platform::InstanceSocketFile(kName);
  // This makes an ordinary empty file; the temporary stream is closed again at the end of the
  // statement.
  std::ofstream(file) << "";
  std::atomic<int> received{0};
  auto listener = platform::InstanceListener::Listen(kName, [&] { ++received; });
  EXPECT_TRUE(platform::SendInstanceMessage(kName));
  EXPECT_TRUE(Eventually([&] { return received == 1; }));
}

}  // namespace
