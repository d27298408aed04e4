/*
 * Exercises the main-thread work queue of TApplication together with its run loop, its error
 * handling and the cursor scopes. Each test but the cursor one builds its own TApplication, and
 * the thread that builds it counts as the main thread, while std::thread workers play the
 * background side. Workers hand over closures with Post, which returns at once, or Send, which
 * holds them until the closure has run. The test thread then runs the queue through
 * ProcessMessages or Run. Results are mostly plain variables, so the tests join the worker before
 * they read what it wrote.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Errors.h"
#include "tests/ui/ScriptedFixture.h"
#include "ui/Application.h"
#include "ui/ApplicationMainThread.h"
#include "ui/CursorScope.h"
#include "ui/MessageBox.h"

namespace {

using ApplicationTest = ScriptedFixture;
using Kind = ScriptedEvent::Kind;

// Waits until another thread has queued work.
void AwaitPendingWork(const TApplication& app) {
  while (!app.HasPendingWork()) std::this_thread::yield();
}

TEST_F(ApplicationTest, PostFromAnotherThreadRunsOnMainThreadAtProcessMessages) {
  TApplication app;
  std::thread::id ranOn;
  bool ran = false;
  std::thread worker([&] {
    app.Post([&] {
      ran = true;
      ranOn = std::this_thread::get_id();
    });
  });
  // Joining before anything is processed also shows that Post does not wait: if it did, the join
  // would never return.
  worker.join();

  EXPECT_FALSE(ran);
  EXPECT_TRUE(app.HasPendingWork());
  app.ProcessMessages();
  EXPECT_TRUE(ran);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_FALSE(app.HasPendingWork());
}

TEST_F(ApplicationTest, SendFromPoolThreadWaitsForTheMainThread) {
  TApplication app;
  // Atomic because the main thread reads it while the worker is still running, unlike ranOn, which
  // is written and read on the main thread.
  std::atomic<bool> returned{false};
  std::thread::id ranOn;
  std::thread worker([&] {
    app.Send([&] { ranOn = std::this_thread::get_id(); });
    returned = true;
  });
  AwaitPendingWork(app);
  // The worker is held in Send until the main thread runs its work.
  EXPECT_FALSE(returned);

  app.ProcessMessages();
  // The join must precede the check: ProcessMessages may release Send before the worker has stored
  // true.
  worker.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// The exception is thrown on the main thread inside ProcessMessages, carried back and raised again
// by Send in the worker, so ProcessMessages itself returns normally.
TEST_F(ApplicationTest, SendRaisesTheErrorOfItsWorkInTheSender) {
  TApplication app;
  std::string caught;
  std::thread worker([&] {
    try {
      app.Send([] { throw Exception("no connection"); });
    } catch (const Exception& e) {
      caught = e.Message();
    }
  });
  AwaitPendingWork(app);
  app.ProcessMessages();
  worker.join();
  EXPECT_EQ(caught, "no connection");
}

// Queueing and waiting here would deadlock, because the waiting thread is the one that has to run
// the queue. The work therefore runs in place and its exception reaches the caller directly.
TEST_F(ApplicationTest, SendOnTheMainThreadRunsAtOnce) {
  TApplication app;
  bool ran = false;
  app.Send([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(app.HasPendingWork());
  EXPECT_THROW(app.Send([] { throw EAbort(); }), EAbort);
}

// A call runs the work queued before it began. The outer call starts with A and B; A adds C and
// makes a nested call, which finds B and C. B adds D during that nested call, so D is left over by
// the nested and the outer call alike and runs in the next one.
TEST_F(ApplicationTest, WorkRunsInQueueOrderAndLaterWorkWaitsForTheNextCall) {
  TApplication app;
  std::vector<std::string> order;
  app.Post([&] {
    order.push_back("A");
    app.Post([&] { order.push_back("C"); });
    app.ProcessMessages();  // lets B and C run, in order
  });
  app.Post([&] {
    order.push_back("B");
    app.Post([&] { order.push_back("D"); });
  });
  app.ProcessMessages();
  EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(app.HasPendingWork());

  app.ProcessMessages();
  EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "C", "D"}));
}

TEST_F(ApplicationTest, ProcessMessagesLetsTheToolkitAndTheIdleHookRun) {
  TApplication app;
  std::vector<std::string> order;
  toolkit->SetEventSource([&] { order.push_back("toolkit"); });
  app.SetIdleHook([&] { order.push_back("hook"); });
  app.Post([&] { order.push_back("work"); });

  app.ProcessMessages();
  EXPECT_EQ(order, (std::vector<std::string>{"toolkit", "hook", "work"}));
  EXPECT_EQ(toolkit->ProcessEventsCount(), 1);

  app.SetIdleHook(nullptr);
  app.ProcessMessages();
  // With the hook cleared and the queue empty, the second call adds just one "toolkit" to the
  // three entries.
  EXPECT_EQ(order.size(), 4u);
}

TEST_F(ApplicationTest, ErrorOfPostedWorkGoesToTheHandlerAndLaterWorkStillRuns) {
  TApplication app;
  std::vector<std::string> handled;
  app.SetExceptionHandler([&](std::exception_ptr error) {
    try {
      // The handler receives an exception_ptr, so rethrowing is the way to get at the message.
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      handled.push_back(e.what());
    }
  });
  bool laterRan = false;
  app.Post([] { throw std::runtime_error("first"); });
  app.SetIdleHook([] { throw std::runtime_error("hook"); });
  app.Post([&] { laterRan = true; });

  EXPECT_NO_THROW(app.ProcessMessages());
  // "hook" comes before "first" although the work was posted earlier, because the idle hook runs
  // ahead of the queue.
  EXPECT_EQ(handled, (std::vector<std::string>{"hook", "first"}));
  EXPECT_TRUE(laterRan);
}

TEST_F(ApplicationTest, DefaultHandlerShowsTheMessageAndKeepsTheSilentAbortSilent) {
  TApplication app;
  app.SetTitle("Обновление клиентской части");
  app.Post([] { throw EAbort(); });
  app.Post([] { throw Exception("Файл занят"); });
  app.ProcessMessages();

  const auto boxes = toolkit->Events(Kind::MessageBox);
  // One box for two failures: EAbort leaves no trace, while the Exception posted after it is still
  // shown.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Файл занят");
  EXPECT_EQ(boxes[0].caption, "Обновление клиентской части");
  EXPECT_EQ(boxes[0].value, static_cast<int>(MB_OK | MB_ICONERROR));
}

// With no main window open, Run returns before it serves the queue, so the posted closure stays
// unrun.
TEST_F(ApplicationTest, RunWithoutMainWindowReturnsAtOnce) {
  TApplication app;
  bool ran = false;
  app.Post([&] { ran = true; });
  app.Run();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(app.Terminated());
}

TEST_F(ApplicationTest, RunEndsWhenTheLastMainWindowCloses) {
  TApplication app;
  app.MainWindowOpened();
  app.MainWindowOpened();
  std::thread worker([&] {
    // The closing is posted so that the window count changes on the main thread. Two windows were
    // opened, so Run goes on after the first close and ends after the second, without Terminated
    // being set.
    app.Post([&] { app.MainWindowClosed(); });
    app.Post([&] { app.MainWindowClosed(); });
  });
  app.Run();
  worker.join();
  EXPECT_EQ(app.MainWindowCount(), 0);
  EXPECT_FALSE(app.Terminated());
}

TEST_F(ApplicationTest, TerminateFromAnotherThreadEndsRun) {
  TApplication app;
  app.MainWindowOpened();
  // Terminate may come before or after Run has started, and Run must end in both cases. The window
  // count stays at 1, so it is not a closed window that ended the loop.
  std::thread worker([&] { app.Terminate(); });
  app.Run();
  worker.join();
  EXPECT_TRUE(app.Terminated());
  EXPECT_EQ(app.MainWindowCount(), 1);
}

TEST_F(ApplicationTest, RunServesSendsUntilTerminated) {
  TApplication app;
  app.MainWindowOpened();
  int statuses = 0;
  std::thread worker([&] {
    // A plain int suffices, since each increment runs on the main thread. Send returns only after
    // its increment, so Terminate cannot overtake the fifth one.
    for (int i = 0; i < 5; ++i) app.Send([&] { ++statuses; });
    app.Terminate();
  });
  app.Run();
  worker.join();
  EXPECT_EQ(statuses, 5);
}

TEST_F(ApplicationTest, IdleHookIsPolledWhileRunWaitsWithNothingToDo) {
  TApplication app;
  app.MainWindowOpened();
  int polls = 0;
  // Nothing posts and nobody wakes the loop: only the idle interval brings
  // the hook round again.
  app.SetIdleHook([&] {
    if (++polls == 3) app.Terminate();
  });
  app.Run();
  // Exactly three polls: once the hook has called Terminate, it is not called again.
  EXPECT_EQ(polls, 3);
}

TEST_F(ApplicationTest, WaitMessageReturnsAtOnceWhenWorkIsQueued) {
  TApplication app;
  std::thread worker([&] { app.Post([] {}); });
  worker.join();
  app.WaitMessage();
  // WaitMessage only waits; the queued closure is still there for ProcessMessages to run.
  EXPECT_TRUE(app.HasPendingWork());
}

TEST_F(ApplicationTest, JobLayerReachesTheMainThreadThroughTheApplication) {
  TApplication app;
  auto mainThread = std::make_shared<ApplicationMainThread>(app);
  std::vector<std::string> order;
  std::thread::id ranOn;
  std::thread worker([&] {
    mainThread->Post([&] { order.push_back("result"); });
    mainThread->Send([&] {
      order.push_back("status");
      ranOn = std::this_thread::get_id();
    });
  });
  while (!app.HasPendingWork()) std::this_thread::yield();
  // The loop is needed because the first pass may run "result" before the worker has queued
  // "status". Reading order here is fine, as both closures fill it on this thread.
  while (order.size() < 2) {
    mainThread->WaitMessage();
    mainThread->ProcessMessages();
  }
  worker.join();
  EXPECT_EQ(order, (std::vector<std::string>{"result", "status"}));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(ApplicationTest, ShutdownReleasesWaitingSendersWithTheSilentAbort) {
  TApplication app;
  bool aborted = false;
  bool ran = false;
  std::thread worker([&] {
    try {
      app.Send([&] { ran = true; });
    } catch (const EAbort&) {
      aborted = true;
    }
  });
  AwaitPendingWork(app);
  // Shutdown discards the queued closure and wakes its sender with EAbort; otherwise the join
  // below would hang.
  app.Shutdown();
  worker.join();
  EXPECT_TRUE(aborted);

  app.Post([&] { ran = true; });
  EXPECT_FALSE(app.HasPendingWork());
  // After Shutdown, Post drops its work silently, but Send must report that its work will not run.
  // It is called from another thread because Send on the main thread does not go through the
  // queue.
  std::thread late([&] { EXPECT_THROW(app.Send([&] { ran = true; }), EAbort); });
  late.join();
  app.ProcessMessages();
  EXPECT_FALSE(ran);
}

TEST_F(ApplicationTest, InitializeMovesTheMainThread) {
  TApplication app;
  EXPECT_TRUE(app.IsMainThread());
  std::thread other([&] {
    EXPECT_FALSE(app.IsMainThread());
    // Constructing the application binds it to the constructing thread; Initialize rebinds it to
    // the calling one.
    app.Initialize();
    EXPECT_TRUE(app.IsMainThread());
  });
  other.join();
  EXPECT_FALSE(app.IsMainThread());
}

// Works on the shared Application(), so the cursor must be the default at the start and is left
// that way.
TEST_F(ApplicationTest, CursorScopesNestAndRestoreOnError) {
  ASSERT_EQ(Application().Cursor(), crDefault);
  try {
    TCursorScope outer;
    EXPECT_EQ(Application().Cursor(), crHourGlass);
    {
      TCursorScope inner(crDefault);
      EXPECT_EQ(Application().Cursor(), crDefault);
    }
    EXPECT_EQ(Application().Cursor(), crHourGlass);
    throw EAbort();
  } catch (const EAbort&) {
  }
  EXPECT_EQ(Application().Cursor(), crDefault);

  std::vector<int> shown;
  for (const auto& event : toolkit->Events(Kind::Cursor)) shown.push_back(event.value);
  // Four changes: outer set, inner set, inner restored to the hourglass, outer restored while
  // EAbort unwinds the block.
  EXPECT_EQ(shown, (std::vector<int>{crHourGlass, crDefault, crHourGlass, crDefault}));
}

}  // namespace
