#include "ui/Application.h"

#include <iostream>
#include <utility>

#include "platform/Errors.h"
#include "ui/MessageBox.h"

TApplication::TApplication() : FMainThread(std::this_thread::get_id()) {}

TApplication::~TApplication() { Shutdown(); }

void TApplication::Initialize() { FMainThread = std::this_thread::get_id(); }

bool TApplication::IsMainThread() const { return std::this_thread::get_id() == FMainThread; }

void TApplication::Post(TWork work) {
  {
    std::lock_guard lock(FMutex);
    if (FShutdown) return;
    FQueue.push_back(Item{std::move(work), nullptr, ++FLastNumber});
  }
  Wake();
}

void TApplication::Send(const TWork& work) {
  if (IsMainThread()) {
    work();
    return;
  }
  auto state = std::make_shared<SendState>();
  {
    std::lock_guard lock(FMutex);
    if (FShutdown) throw EAbort();
    FQueue.push_back(Item{work, state, ++FLastNumber});
  }
  Wake();
  std::exception_ptr error;
  {
    std::unique_lock lock(FMutex);
    FSendDone.wait(lock, [&] { return state->done; });
    // Taken out, so that the error is released by the thread that raises it.
    error = std::exchange(state->error, nullptr);
  }
  if (error) std::rethrow_exception(error);
}

void TApplication::ProcessMessages() {
  if (std::shared_ptr<IToolkit> toolkit = FindToolkit()) toolkit->ProcessEvents();
  RunIdleHook();
  RunPostedWork();
}

void TApplication::RunPostedWork() {
  // One item at a time, so that work which itself lets messages run keeps
  // the order of the queue; only what was queued before the start, so that
  // work which posts again cannot hold the caller here.
  uint64_t last;
  {
    std::lock_guard lock(FMutex);
    last = FLastNumber;
  }
  while (true) {
    Item item;
    {
      std::lock_guard lock(FMutex);
      if (FQueue.empty() || FQueue.front().number > last) return;
      item = std::move(FQueue.front());
      FQueue.pop_front();
    }
    if (!item.sent) {
      try {
        item.work();
      } catch (...) {
        HandleException(std::current_exception());
      }
      continue;
    }
    std::exception_ptr error;
    try {
      item.work();
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard lock(FMutex);
      item.sent->error = std::move(error);
      item.sent->done = true;
    }
    FSendDone.notify_all();
  }
}

bool TApplication::HasPendingWork() const {
  std::lock_guard lock(FMutex);
  return !FQueue.empty();
}

void TApplication::Run() {
  while (!Terminated() && FMainWindows > 0) {
    ProcessMessages();
    if (Terminated() || FMainWindows == 0) break;
    // A Post between this check and the wait wakes the wait at once.
    WaitMessage();
  }
}

void TApplication::WaitMessage() {
  if (HasPendingWork()) return;
  if (std::shared_ptr<IToolkit> toolkit = FindToolkit()) {
    toolkit->WaitForEvents(kIdleIntervalMs);
  } else {
    FWake.Wait(kIdleIntervalMs);
  }
}

void TApplication::Terminate() {
  FTerminated = true;
  Wake();
}

void TApplication::MainWindowOpened() { ++FMainWindows; }

void TApplication::MainWindowClosed() {
  if (FMainWindows > 0) --FMainWindows;
}

void TApplication::SetCursor(TCursor cursor) {
  FCursor = cursor;
  if (std::shared_ptr<IToolkit> toolkit = FindToolkit()) toolkit->SetCursor(cursor);
}

void TApplication::SetExceptionHandler(TExceptionHandler handler) {
  FExceptionHandler = std::move(handler);
}

void TApplication::HandleException(std::exception_ptr error) {
  if (FExceptionHandler) {
    FExceptionHandler(error);
    return;
  }
  std::string text;
  try {
    std::rethrow_exception(error);
  } catch (const EAbort&) {
    return;
  } catch (const Exception& e) {
    text = e.Message();
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    // An object that is no exception carries no text to show.
    return;
  }
  if (std::shared_ptr<IToolkit> toolkit = FindToolkit()) {
    toolkit->ShowMessageBox(text, FTitle, MB_OK | MB_ICONERROR);
  } else {
    // Nobody can be asked without a toolkit: the error stream is all there is.
    std::cerr << text << std::endl;
  }
}

void TApplication::Wake() {
  FWake.Notify();
  if (std::shared_ptr<IToolkit> toolkit = FindToolkit()) toolkit->WakeUp();
}

void TApplication::Shutdown() {
  std::deque<Item> dropped;
  {
    std::lock_guard lock(FMutex);
    FShutdown = true;
    dropped.swap(FQueue);
    for (Item& item : dropped) {
      if (!item.sent) continue;
      item.sent->error = std::make_exception_ptr(EAbort());
      item.sent->done = true;
    }
  }
  FSendDone.notify_all();
}

void TApplication::RunIdleHook() {
  if (!FIdleHook) return;
  try {
    FIdleHook();
  } catch (...) {
    HandleException(std::current_exception());
  }
}

TApplication& Application() {
  static TApplication application;
  return application;
}
