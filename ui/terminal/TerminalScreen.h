#pragma once

#include <cstddef>
#include <functional>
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
  // The columns of the error stream's terminal, asked before every line
  // drawn in place (0 or no function: 80 columns).
  std::function<int()> columns{};
  // Whether the process may draw in place on the error stream's terminal (no
  // function: always); lines written whole are always written.
  std::function<bool()> inForeground{};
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

  // Draws `line` over the line drawn last (terminal only), one column
  // narrower than the terminal so that it never wraps; a longer line loses
  // its middle (the start and the end of a file name stay). Draws nothing
  // while the process is not in the terminal's foreground.
  void DrawInPlace(const std::string& line);
  // The most characters DrawInPlace shows of a line now.
  size_t LineLimit() const;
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

// A UTF-8 text of at most `limit` characters: a longer one keeps its start
// and its end around "...".
std::string MiddleTruncated(const std::string& text, size_t limit);
// Line breaks of the system's texts ("\r\n", lone "\r") as the terminal's.
std::string TerminalLines(const std::string& text);
// The word that stands for an icon; empty for none.
std::string IconWord(TMessageBoxIcon icon);
TMessageBoxIcon DialogTypeIcon(TMsgDlgType type);
// The choices of a dialog's buttons that end it.
std::vector<TerminalChoice> DialogChoices(const std::vector<TDialogButton>& buttons);
