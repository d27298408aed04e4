#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/scripted/ScriptedRecorder.h"
#include "ui/Toolkit.h"
#include "ui/WakeSignal.h"

// A toolkit for tests: records everything it is asked to show, in order,
// and answers message boxes and dialogs from a queue the test fills; with
// the queue empty it gives the default answer, else the safe answer of the
// box or dialog. A test may also hand it an event source that ProcessEvents
// calls (and each modal dialog once while it is shown), to act as the user
// inside a window's loop: through the presenters and handlers it hands out
// (StatusWindow, SettingsWindow, ActiveDialog, ActiveErrorDialog).
//
// Shared by the test and the process (SetToolkit). Every method may be called
// from any thread; the views it makes and the presenters it hands out belong
// to the main thread.
class ScriptedToolkit : public IToolkit {
 public:
  ScriptedToolkit();
  ~ScriptedToolkit() override;

  void ProcessEvents() override;
  // Returns at once while an event source is set: it always has something
  // to do.
  void WaitForEvents(int timeoutMs) override;
  void WakeUp() override { FWake.Notify(); }
  int ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  std::unique_ptr<IProgressView> CreateProgressView(IProgressViewEvents& events) override;
  bool ShowsDesktopWindows() const override;
  std::unique_ptr<IStatusView> CreateStatusView(IStatusViewEvents& events) override;
  std::unique_ptr<IMessageDialogView> CreateMessageDialogView(
      IMessageDialogPresenter& presenter) override;
  std::unique_ptr<IErrorDialogView> CreateErrorDialogView(
      IErrorDialogPresenter& presenter) override;
  std::unique_ptr<ISettingsFormView> CreateSettingsFormView(
      ISettingsFormPresenter& presenter) override;
  void SetClipboardText(const std::string& text) override;
  void SetCursor(TCursor cursor) override;
  // Recorded as a BroughtToFront event.
  void BringToFront() override;

  // The answer of the next message box or dialog.
  void QueueAnswer(int answer);
  // The answer when the queue is empty; none (the default) means the safe
  // answer of each box or dialog.
  void SetDefaultAnswer(std::optional<int> answer);
  void SetEventSource(std::function<void()> source);

  std::vector<ScriptedEvent> Events() const;
  // The events of one kind, in order.
  std::vector<ScriptedEvent> Events(ScriptedEvent::Kind kind) const;
  void ClearEvents();
  int ProcessEventsCount() const;

  // How many modal windows block the window now.
  int BlockCount(int window) const;
  // The event handler of a live status window, or of the newest one when
  // `window` is 0; null when there is none.
  IStatusViewEvents* StatusWindow(int window = 0) const;
  // The same for a live progress window.
  IProgressViewEvents* ProgressWindow(int window = 0) const;
  // What ShowsDesktopWindows answers: false at first, as on a terminal.
  void SetShowsDesktopWindows(bool value) { FShowsDesktopWindows = value; }
  // The presenter of a live settings window, or of the newest one when
  // `window` is 0; null when there is none.
  ISettingsFormPresenter* SettingsWindow(int window = 0) const;
  // The dialog being shown, if it is of that kind; null otherwise.
  IMessageDialogPresenter* ActiveDialog() const;
  IErrorDialogPresenter* ActiveErrorDialog() const;
  // The text placed on the clipboard last.
  std::string ClipboardText() const;

 private:
  std::shared_ptr<ScriptedRecorder> FRecorder;
  WakeSignal FWake;
  std::atomic<bool> FShowsDesktopWindows{false};
};
