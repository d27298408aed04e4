/*
 * Tests starting, waiting for and ending processes, and the noting of shutdown signals. Waiting
 * for a process only observes that it has ended, while WaitForChildExit also reaps it and returns
 * its exit code, so the order of the two calls matters. The signal test checks that a request
 * shows both as a flag and as a readable handle that a poll loop can watch, and that the earlier
 * handling returns afterwards.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "platform/Errors.h"
#include "platform/FileQueries.h"
#include "platform/KnownFolders.h"
#include "platform/Process.h"
#include "platform/ShutdownSignal.h"
#include "tests/support/ScratchFolder.h"

namespace platform {
namespace {

// Generous: only a broken wait comes near it.
constexpr int kLongWaitMs = 60000;

TEST(ProcessTest, WaitTimesOutOnARunningChildAndSeesItEnd) {
  int child = StartProcess("/bin/sleep", {"30"});
  EXPECT_TRUE(ProcessExists(child));
  EXPECT_EQ(WaitForProcess(child, 50), WaitResult::TimedOut);
  EXPECT_EQ(WaitForProcess(child, 0), WaitResult::TimedOut);

  TerminateProcess(child);
  // Ended but not yet reaped still counts as ended.
  EXPECT_EQ(WaitForProcess(child, kLongWaitMs), WaitResult::Ended);
  EXPECT_FALSE(ProcessExists(child));
  EXPECT_EQ(WaitForChildExit(child), 128 + SIGKILL);
  // Reaping above released the id, so the same wait now finds no process instead of an ended one.
  EXPECT_EQ(WaitForProcess(child, 0), WaitResult::NoSuchProcess);
}

TEST(ProcessTest, AHandleWaitsInRoundsUntilTheProcessEnds) {
  int child = StartProcess("/bin/sleep", {"0.2"});
  std::unique_ptr<ProcessHandle> process = ProcessHandle::Open(child);
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(process->Pid(), child);
  // The 0.2 second sleep takes about ten rounds of 20 ms; the limit of 3000 rounds stops the loop
  // if the end is never seen.
  int rounds = 0;
  while (!process->Wait(20) && rounds < kLongWaitMs / 20) ++rounds;
  EXPECT_TRUE(process->Wait(0));
  EXPECT_EQ(WaitForChildExit(child), 0);
}

TEST(ProcessTest, WaitWithoutLimitReturnsWhenTheProcessEnds) {
  int child = StartProcess("/bin/true", {});
  EXPECT_EQ(WaitForProcess(child, -1), WaitResult::Ended);
  EXPECT_EQ(WaitForChildExit(child), 0);
}

TEST(ProcessTest, IdsThatNameNoProcess) {
  // To kill, 0 and negative ids mean process groups, and -1 means every process it may signal, so
  // these must be refused before a signal is sent.
  for (int pid : {0, -1, -12345}) {
    SCOPED_TRACE(pid);
    EXPECT_EQ(WaitForProcess(pid, 10), WaitResult::NoSuchProcess);
    EXPECT_FALSE(ProcessExists(pid));
    EXPECT_EQ(ProcessHandle::Open(pid), nullptr);
    EXPECT_THROW(TerminateProcess(pid), EOSError);
  }
  EXPECT_TRUE(ProcessExists(CurrentProcessId()));
}

TEST(ProcessTest, ExitCodesOfChildren) {
  EXPECT_EQ(WaitForChildExit(StartProcess("/bin/true", {})), 0);
  EXPECT_EQ(WaitForChildExit(StartProcess("/bin/false", {})), 1);
  EXPECT_THROW(WaitForChildExit(CurrentProcessId()), EOSError);  // not a child
}

TEST(ProcessTest, ArgumentsPassUnchangedWithoutAShell) {
  test_support::ScratchFolder folder;
  // Characters a shell would act on reach the program as they are.
  std::string name = "a b;$(echo no)*'\"";
  int child = StartProcess("/bin/touch", {folder / name});
  EXPECT_EQ(WaitForChildExit(child), 0);
  EXPECT_TRUE(FileExists(folder / name));
  // A shell would have split the name at the space or semicolon and run the echo; a single entry
  // shows that one argument arrived.
  EXPECT_EQ(ListDirectory(folder.Path()).size(), 1u);
}

TEST(ProcessTest, StartsInTheWorkingFolderGiven) {
  test_support::ScratchFolder folder;
  int child = StartProcess("/bin/touch", {"created.txt"}, folder.Path());
  EXPECT_EQ(WaitForChildExit(child), 0);
  EXPECT_TRUE(FileExists(folder / "created.txt"));
}

TEST(ProcessTest, FailuresToStartThrow) {
  test_support::ScratchFolder folder;
  EXPECT_THROW(StartProcess(folder / "missing.exe", {}), EOSError);
  std::string plain = folder.Make("not-executable", "data");
  EXPECT_THROW(StartProcess(plain, {}), EOSError);
  // The program is fine here and only the working folder is missing, which must also reach the
  // caller as an exception.
  EXPECT_THROW(StartProcess("/bin/true", {}, folder / "no-such-folder"), EOSError);
}

TEST(ProcessTest, IgnoredSignalsAreNotPassedOn) {
  // An ignored signal stays ignored across exec. Unless StartProcess resets it, the child would
  // outlive the SIGTERM below and end normally after 30 seconds.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGTERM, &ignore, &previous), 0);
  int child = StartProcess("/bin/sleep", {"30"});
  sigaction(SIGTERM, &previous, nullptr);
  ASSERT_EQ(kill(child, SIGTERM), 0);
  EXPECT_EQ(WaitForChildExit(child), 128 + SIGTERM);
}

// A timeout of 0 makes poll report the present state without waiting.
bool Readable(int fd) {
  struct pollfd entry {};
  entry.fd = fd;
  entry.events = POLLIN;
  return poll(&entry, 1, 0) == 1;
}

TEST(ShutdownSignalTest, TermAndHupAreNotedAndWakeTheHandle) {
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGTERM, nullptr, &before), 0);
  ShutdownSignal::Install();
  ShutdownSignal::Install();  // twice is harmless
  ASSERT_GE(ShutdownSignal::PollHandle(), 0);
  EXPECT_FALSE(ShutdownSignal::Requested());
  EXPECT_FALSE(Readable(ShutdownSignal::PollHandle()));

  for (int signalNumber : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signalNumber);
    ASSERT_EQ(raise(signalNumber), 0);  // the handler runs before raise returns
    EXPECT_TRUE(ShutdownSignal::Requested());
    EXPECT_EQ(ShutdownSignal::SignalNumber(), signalNumber);
    EXPECT_TRUE(Readable(ShutdownSignal::PollHandle()));
    // Clearing must also empty the handle, or the next round would find it readable from the
    // earlier signal.
    ShutdownSignal::Clear();
    EXPECT_FALSE(ShutdownSignal::Requested());
    EXPECT_FALSE(Readable(ShutdownSignal::PollHandle()));
  }
  ShutdownSignal::Uninstall();

  // The previous handling is back.
  struct sigaction current {};
  ASSERT_EQ(sigaction(SIGTERM, nullptr, &current), 0);
  // Install ran twice, so the second call must not have saved the class's own handler as the one
  // to restore.
  EXPECT_EQ(current.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace platform
