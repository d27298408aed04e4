/*
 * Tests a mutex that processes share by name, represented by a file in the user's runtime folder.
 * Acquiring gives an object that owns the mutex until it is destroyed or its process dies, and
 * probing only reports whether somebody holds it. The fixture redirects the runtime folder, so the
 * names used here do not meet those of a running program, and it can fork a child that holds a
 * mutex until killed.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/FilePaths.h"
#include "platform/NamedMutex.h"
#include "platform/Process.h"
#include "tests/support/ScratchFolder.h"

namespace platform {
namespace {

const char kUpdaterMutex[] = "Tarnel Soft Mutex: updater";

// Points the runtime folder at a scratch folder for the test's duration.
class NamedMutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("XDG_RUNTIME_DIR");
    // A separate flag keeps a variable that was set but empty apart from one that was not set at
    // all.
    FHadRuntime = old != nullptr;
    if (old) FOldRuntime = old;
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
  }
  void TearDown() override {
    if (FHadRuntime) {
      setenv("XDG_RUNTIME_DIR", FOldRuntime.c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
  }

  // Forks a child that takes the mutex and then waits to be killed. Returns
  // the child's id once it holds the mutex (or -1 when it could not take it).
  int StartHolder(const std::string& name) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      // The child never leaves the loop below, so the mutex stays held until the process is
      // killed.
      std::unique_ptr<NamedMutex> mutex = NamedMutex::TryAcquire(name);
      char held = mutex ? 1 : 0;
      if (write(ready[1], &held, 1) != 1) _exit(2);
      for (;;) pause();
    }
    // With the parent's write end closed, a child that dies early makes the read return 0 instead
    // of blocking forever.
    close(ready[1]);
    char held = 0;
    ssize_t n = read(ready[0], &held, 1);
    close(ready[0]);
    if (n != 1 || !held) {
      // The child may be alive without the mutex, so it is ended and reaped before the failure is
      // reported.
      TerminateProcess(child);
      WaitForChildExit(child);
      return -1;
    }
    return child;
  }

  test_support::ScratchFolder runtime;

 private:
  bool FHadRuntime = false;
  std::string FOldRuntime;
};

TEST_F(NamedMutexTest, LockFileNamesAreSafe) {
  EXPECT_EQ(NamedMutexFile(kUpdaterMutex),
            runtime.Path() + "/Tarnel%20Soft%20Mutex%3A%20updater.mutex");
  // Dots stay as they are but both kinds of slash are escaped, so the name remains a single
  // component inside the runtime folder.
  EXPECT_EQ(NamedMutexFile("../..\\x/y"), runtime.Path() + "/..%2F..%5Cx%2Fy.mutex");
  EXPECT_EQ(NamedMutexFile("Мьютекс"),
            runtime.Path() + "/%D0%9C%D1%8C%D1%8E%D1%82%D0%B5%D0%BA%D1%81.mutex");

  // Both names exceed the 255 bytes a file name may have and differ only in the last character, so
  // plain shortening would map them to one file.
  std::string longA(500, 'a');
  std::string longB = longA + "b";
  std::string fileA = ExtractFileName(NamedMutexFile(longA));
  std::string fileB = ExtractFileName(NamedMutexFile(longB));
  EXPECT_LE(fileA.size(), 255u);
  EXPECT_NE(fileA, fileB);
}

TEST_F(NamedMutexTest, OneOwnerAtATime) {
  EXPECT_FALSE(NamedMutexExists(kUpdaterMutex));
  std::unique_ptr<NamedMutex> first = NamedMutex::TryAcquire(kUpdaterMutex);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Name(), kUpdaterMutex);
  EXPECT_TRUE(NamedMutexExists(kUpdaterMutex));
  // Holding the mutex gives no right to take it twice, even within the same process.
  EXPECT_EQ(NamedMutex::TryAcquire(kUpdaterMutex), nullptr);
  // Another name is another mutex; names differing in case too.
  EXPECT_NE(NamedMutex::TryAcquire("Tarnel Soft Mutex: UPDATER"), nullptr);

  first.reset();
  EXPECT_FALSE(NamedMutexExists(kUpdaterMutex));
  EXPECT_NE(NamedMutex::TryAcquire(kUpdaterMutex), nullptr);
}

TEST_F(NamedMutexTest, ProbingDoesNotTakeTheMutex) {
  // The probe leaves a free mutex free: acquiring right after it works, and
  // a probe while this process holds it does not release it.
  EXPECT_FALSE(NamedMutexExists("probe"));
  std::unique_ptr<NamedMutex> held = NamedMutex::TryAcquire("probe");
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(NamedMutexExists("probe"));
  EXPECT_TRUE(NamedMutexExists("probe"));
  EXPECT_EQ(NamedMutex::TryAcquire("probe"), nullptr);
}

TEST_F(NamedMutexTest, HeldByAnotherProcessUntilItIsKilled) {
  int child = StartHolder(kUpdaterMutex);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(NamedMutexExists(kUpdaterMutex));
  EXPECT_EQ(NamedMutex::TryAcquire(kUpdaterMutex), nullptr);

  TerminateProcess(child);
  // A child ended by a signal reports 128 plus the signal number, here 128 + 9 = 137.
  EXPECT_EQ(WaitForChildExit(child), 128 + SIGKILL);
  EXPECT_FALSE(NamedMutexExists(kUpdaterMutex));
  EXPECT_NE(NamedMutex::TryAcquire(kUpdaterMutex), nullptr);
}

TEST_F(NamedMutexTest, AStartedProgramDoesNotInheritTheMutex) {
  std::unique_ptr<NamedMutex> held = NamedMutex::TryAcquire(kUpdaterMutex);
  ASSERT_NE(held, nullptr);
  // The child starts while the mutex is held and sleeps for 30 seconds. If it had inherited the
  // lock, the mutex would still count as held after the reset below.
  int child = StartProcess("/bin/sleep", {"30"});
  held.reset();
  EXPECT_FALSE(NamedMutexExists(kUpdaterMutex));
  EXPECT_NE(NamedMutex::TryAcquire(kUpdaterMutex), nullptr);
  TerminateProcess(child);
  WaitForChildExit(child);
}

TEST_F(NamedMutexTest, WithoutRuntimeFolderLocksLiveInAPrivateTemporaryFolder) {
  test_support::ScratchFolder temp;
  const char* oldTmp = getenv("TMPDIR");
  std::string savedTmp = oldTmp ? oldTmp : "";
  setenv("TMPDIR", temp.Path().c_str(), 1);
  unsetenv("XDG_RUNTIME_DIR");

  std::string file = NamedMutexFile(kUpdaterMutex);
  EXPECT_EQ(file.rfind(temp.Path() + "/", 0), 0u) << file;
  // An expectation, not an assertion, so that a failure still reaches the lines that restore
  // TMPDIR.
  std::unique_ptr<NamedMutex> held = NamedMutex::TryAcquire(kUpdaterMutex);
  EXPECT_NE(held, nullptr);
  EXPECT_TRUE(NamedMutexExists(kUpdaterMutex));
  held.reset();

  if (oldTmp) {
    setenv("TMPDIR", savedTmp.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace platform
