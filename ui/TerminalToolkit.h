#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "ui/Toolkit.h"
#include "ui/WakeSignal.h"

// Where the terminal toolkit writes and reads, and whether each end is an
// interactive terminal (the program finds that out; tests say it).
struct TerminalStreams {
  std::istream* input = nullptr;
  bool inputIsTerminal = false;
  std::ostream* errors = nullptr;
  bool errorsAreTerminal = false;
};

// The toolkit for a run without a display. The progress window is one line
// on the error stream: redrawn in place with a carriage return on a
// terminal, otherwise written as a plain line whenever its status text
// changes (not at every step). Message boxes are written with their
// caption; a message box with a choice asks on the input when the input is
// a terminal, and otherwise, or when the input ends, takes the safe answer
// (SafeMessageBoxAnswer). It never waits for input that is not a terminal.
//
// Shared by the process (SetToolkit). WakeUp from any thread; the rest on
// the main thread.
class TerminalToolkit : public IToolkit {
 public:
  explicit TerminalToolkit(TerminalStreams streams);
  ~TerminalToolkit() override;

  void ProcessEvents() override {}
  void WaitForEvents(int timeoutMs) override { FWake.Wait(timeoutMs); }
  void WakeUp() override { FWake.Notify(); }
  int ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  std::unique_ptr<IProgressView> CreateProgressView() override;
  void SetCursor(TCursor) override {}

  // The terminal shared by the toolkit and its views.
  class Screen;

 private:
  int Ask(unsigned flags);

  std::shared_ptr<Screen> FScreen;
  WakeSignal FWake;
};
