#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ui/Toolkit.h"
#include "ui/WakeSignal.h"

// The application object: owns the main thread's queue of work and its
// message loop, the application title and the cursor. There is one per
// process (Application()); tests may make their own.
//
// The main thread is the thread that made the object, or the one that
// called Initialize. Other threads reach the main thread only through Post
// and Send; with a widget toolkit the queue is served from the toolkit's own
// event loop as well (IToolkit::WakeUp). Without an installed toolkit the
// queue works alone, and an error of posted work goes to the error stream.
//
// Thread-safety: Post, Send, Terminate, Terminated, IsMainThread,
// HasPendingWork and Shutdown may be called from any thread; everything else
// belongs to the main thread.
class TApplication {
 public:
  using TWork = std::function<void()>;
  // Receives an error that escaped posted work or the idle hook.
  using TExceptionHandler = std::function<void(std::exception_ptr)>;

  TApplication();
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Makes the calling thread the main thread.
  // REQUIRES: no other thread uses the object yet.
  void Initialize();
  bool IsMainThread() const;

  // Queues `work` to run on the main thread at its next ProcessMessages (or
  // turn of Run), after the work queued before it; also when called from the
  // main thread itself. Dropped after Shutdown.
  void Post(TWork work);

  // Runs `work` on the main thread and waits until it has run; an error it
  // raises is raised again here. On the main thread it runs at once. The
  // main thread must keep letting messages run while it waits for the
  // caller. Throws EAbort when the application is shut down before the work
  // ran.
  void Send(const TWork& work);

  // Lets pending window messages run: the toolkit's events, the idle hook,
  // then the work queued so far (work queued meanwhile waits for the next
  // call).
  void ProcessMessages();

  // Runs the work queued so far, oldest first. An error of posted work goes
  // to the exception handler; an error of sent work goes back to its sender.
  void RunPostedWork();

  bool HasPendingWork() const;

  // The message loop: returns when the application is terminated or the
  // last main window has closed; at once when no main window is open.
  void Run();

  // Waits until there is work or a toolkit event for ProcessMessages, or
  // the idle interval has passed. Returns at once when work is queued.
  void WaitMessage();
  static constexpr int kIdleIntervalMs = 250;

  // Asks the message loop to end. Any thread.
  void Terminate();
  bool Terminated() const { return FTerminated.load(); }

  // The main windows that keep Run going.
  void MainWindowOpened();
  void MainWindowClosed();
  int MainWindowCount() const { return FMainWindows; }

  const std::string& Title() const { return FTitle; }
  void SetTitle(std::string title) { FTitle = std::move(title); }

  TCursor Cursor() const { return FCursor; }
  void SetCursor(TCursor cursor);

  // Called on the main thread at every ProcessMessages, so also at least
  // every idle interval while Run waits: the place for state the main thread
  // must poll, such as a shutdown signal noted by a signal handler. A source
  // on another thread may post its work instead. Empty to remove.
  void SetIdleHook(TWork hook) { FIdleHook = std::move(hook); }

  // The default handler shows the error's message in a message box with the
  // error icon and lets the silent abort pass without a word.
  void SetExceptionHandler(TExceptionHandler handler);
  void HandleException(std::exception_ptr error);

  // Ends the queue for good: queued work is dropped, senders that wait get
  // EAbort, later Posts are dropped and later Sends throw EAbort. For the
  // end of the program, so that no thread waits for a main thread that has
  // stopped serving it.
  void Shutdown();

 private:
  // The wait of one Send.
  struct SendState {
    bool done = false;
    std::exception_ptr error;
  };
  struct Item {
    TWork work;
    std::shared_ptr<SendState> sent;  // empty for posted work
    uint64_t number = 0;              // order of queueing, from 1
  };

  void RunIdleHook();
  // Wakes a waiting WaitMessage: the toolkit's wait, or the application's
  // own when no toolkit is installed.
  void Wake();

  std::atomic<std::thread::id> FMainThread;
  mutable std::mutex FMutex;
  std::condition_variable FSendDone;
  std::deque<Item> FQueue;
  uint64_t FLastNumber = 0;
  bool FShutdown = false;
  std::atomic<bool> FTerminated{false};
  int FMainWindows = 0;
  std::string FTitle;
  TCursor FCursor = crDefault;
  TWork FIdleHook;
  TExceptionHandler FExceptionHandler;
  WakeSignal FWake;
};

// The application object of the process.
TApplication& Application();
