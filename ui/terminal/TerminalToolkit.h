#pragma once

#include <memory>
#include <string>

#include "ui/Toolkit.h"
#include "ui/WakeSignal.h"
#include "ui/terminal/TerminalScreen.h"

// The toolkit for a run without a display. The progress and status windows
// are one line on the error stream: redrawn in place with a carriage return
// on a terminal, otherwise written as a plain line whenever their text
// changes (not at every step). Message boxes and dialogs are written with
// their caption; one with a choice asks on the input when the input is a
// terminal, and otherwise, or when the input ends, takes the safe answer,
// which never agrees. The settings window is a plain form that reads its
// commands on a terminal input and otherwise closes as Cancel. The
// clipboard is the error stream. It never waits for input that is not a
// terminal.
//
// Shared by the process (SetToolkit). WakeUp from any thread; the rest on
// the main thread.
class TerminalToolkit : public IToolkit {
 public:
  explicit TerminalToolkit(TerminalStreams streams);
  ~TerminalToolkit() override;

  // Lets a shown settings window on a terminal input read one command.
  void ProcessEvents() override;
  void WaitForEvents(int timeoutMs) override { FWake.Wait(timeoutMs); }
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
  void SetCursor(TCursor) override {}
  // A terminal has no window to raise.
  void BringToFront() override {}

 private:
  std::shared_ptr<TerminalScreen> FScreen;
  WakeSignal FWake;
};

// A terminal toolkit on the process's standard input and error streams,
// asking questions only when the input is a terminal and redrawing in place
// only when the error stream is one. For a program without a display.
std::shared_ptr<TerminalToolkit> MakeDefaultTerminalToolkit();
