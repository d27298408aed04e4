#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "ui/DialogTypes.h"
#include "ui/MessageBox.h"

// Where the terminal toolkit writes and reads, and whether each end is an
// interactive terminal (the program finds that out; tests say it).
struct TerminalStreams {
  std::istream* input = nullptr;
  bool inputIsTerminal = false;
  std::ostream* errors = nullptr;
  bool errorsAreTerminal = false;
};

// One answer a question on the terminal offers.
struct TerminalChoice {
  std::string caption;
  int answer = 0;
};

// The terminal shared by the terminal toolkit and its views: the error
// stream, with one line that may be redrawn in place (the progress and
// status windows), the questions asked on the input, and the windows that
// read commands from the input. Main thread only.
class TerminalScreen {
 public:
  // A window that reads one command from the input per turn of events.
  class InputHandler {
   public:
    virtual ~InputHandler() = default;
    virtual void ServeInput() = 0;
  };

  explicit TerminalScreen(TerminalStreams streams) : FStreams(streams) {}

  const TerminalStreams& Streams() const { return FStreams; }
  std::ostream& Out() { return *FStreams.errors; }

  // Draws `line`, cut to the width of a narrow terminal, over the line drawn
  // last (terminal only).
  void DrawInPlace(const std::string& line);
  // Ends a line drawn in place, so that what follows starts on its own line.
  void EndLine();
  // Writes `text` on lines of its own; the system's line breaks ("\r\n",
  // lone "\r") become the terminal's.
  void WriteLine(const std::string& text);

  // Writes `prompt` and reads one line from the input; false at its end.
  bool ReadLine(const std::string& prompt, std::string& line);

  // Answers a question: a single choice at once and without a word;
  // otherwise asked on a terminal input (Ask), else `safeAnswer`; the answer
  // taken is written as "Ответ: <caption>".
  int Answer(const std::vector<TerminalChoice>& choices, int defaultAnswer, int safeAnswer);
  // Asks for the number of a choice until one is given; Enter takes
  // `defaultAnswer`, the end of the input `safeAnswer`.
  int Ask(const std::vector<TerminalChoice>& choices, int defaultAnswer, int safeAnswer);

  // The newest handler added serves the input; a handler removes itself
  // before it goes away.
  void AddInputHandler(InputHandler* handler);
  void RemoveInputHandler(InputHandler* handler);
  // Lets the newest handler read one command. Does nothing while a command
  // is being handled: the work a command starts (an update run with its
  // progress window) lets events run and must not wait for input.
  void ServeInput();

 private:
  TerminalStreams FStreams;
  bool FLineOpen = false;
  size_t FOpenWidth = 0;
  std::vector<InputHandler*> FInputHandlers;
  bool FServingInput = false;
};

// Text helpers of the terminal views.
size_t CodePoints(const std::string& text);
// The first `limit` characters of a UTF-8 text.
std::string Truncated(const std::string& text, size_t limit);
// Line breaks of the system's texts ("\r\n", lone "\r") as the terminal's.
std::string TerminalLines(const std::string& text);
// The word that stands for an icon; empty for none.
std::string IconWord(TMessageBoxIcon icon);
TMessageBoxIcon DialogTypeIcon(TMsgDlgType type);
// The choices of a dialog's buttons that end it.
std::vector<TerminalChoice> DialogChoices(const std::vector<TDialogButton>& buttons);
