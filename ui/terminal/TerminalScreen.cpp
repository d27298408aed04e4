/*
 * Writes the terminal's messages and questions on the error stream and reads the answers from the
 * input. One line may be open for redrawing: DrawInPlace leaves it open and remembers its width in
 * FLineOpen and FOpenWidth, and WriteLine and ReadLine close it through EndLine before they write.
 * Answer decides whether Ask puts the question, and Ask loops over ReadLine until it has a result.
 * Text is measured in UTF-8 characters, not bytes, so that cutting never splits a letter.
 */
#include "ui/terminal/TerminalScreen.h"

#include <fmt/format.h>

#include <algorithm>
#include <istream>
#include <ostream>

#include "common/TextUtils.h"

namespace {

// The width of a terminal that does not tell its own.
constexpr int kDefaultColumns = 80;

// Each UTF-8 character has exactly one byte that is not of the form 10xxxxxx, so counting or
// stopping at those bytes works on whole characters.
bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Two digits at most, so std::stoul in Ask can neither throw nor overflow; "007" counts as a wrong
// answer.
bool IsNumber(const std::string& text) {
  return !text.empty() && text.size() <= 2 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

size_t TerminalScreen::LineLimit() const {
  int columns = FStreams.columns ? FStreams.columns() : 0;
  if (columns <= 0) columns = kDefaultColumns;
  // The last column stays free: a line that fills it wraps on some
  // terminals, and the redraw would then start a line too low.
  return static_cast<size_t>(std::max(columns - 1, 1));
}

// In the background it returns before touching the state, so a line already open stays open with
// its old width.
void TerminalScreen::DrawInPlace(const std::string& line) {
  if (FStreams.inForeground && !FStreams.inForeground()) return;
  const size_t limit = LineLimit();
  const std::string shown = MiddleTruncated(line, limit);
  // A narrower terminal than at the last draw: blanking the old width would
  // wrap.
  FOpenWidth = std::min(FOpenWidth, limit);
  const size_t width = CodePoints(shown);
  Out() << '\r' << shown;
  // Spaces cover the rest of a longer earlier line: after 30 characters, a line of 22 is followed
  // by 8 blanks.
  if (FOpenWidth > width) Out() << std::string(FOpenWidth - width, ' ');
  Out().flush();
  FOpenWidth = width;
  FLineOpen = true;
}

void TerminalScreen::EndLine() {
  if (!FLineOpen) return;
  if (FStreams.inForeground && !FStreams.inForeground()) {
    // The terminal belongs to somebody else now: the line is given up
    // without a mark on it.
    FLineOpen = false;
    FOpenWidth = 0;
    return;
  }
  Out() << '\n';
  Out().flush();
  FLineOpen = false;
  // With no width left over, the next draw starts on a fresh line and pads nothing.
  FOpenWidth = 0;
}

void TerminalScreen::WriteLine(const std::string& text) {
  EndLine();
  Out() << TerminalLines(text) << '\n';
  Out().flush();
}

bool TerminalScreen::ReadLine(const std::string& prompt, std::string& line) {
  EndLine();
  Out() << prompt;
  Out().flush();
  if (std::getline(*FStreams.input, line)) return true;
  // At the end of the input nobody pressed Enter, so the cursor still stands behind the prompt;
  // the break moves it on.
  Out() << '\n';
  Out().flush();
  return false;
}

int TerminalScreen::Answer(const std::vector<TerminalChoice>& choices, int defaultAnswer,
                           int safeAnswer) {
  if (choices.size() == 1) return choices.front().answer;
  const int answer =
      FStreams.inputIsTerminal ? Ask(choices, defaultAnswer, safeAnswer) : safeAnswer;
  // The safe answer need not be one of the choices; then the window is reported as closed instead
  // of a caption.
  const auto chosen = std::find_if(choices.begin(), choices.end(), [answer](const auto& choice) {
    return choice.answer == answer;
  });
  WriteLine("Ответ: " + (chosen != choices.end() ? chosen->caption : "окно закрыто"));
  return answer;
}

// Choices are numbered from 1 in their order, with the default's caption in brackets, as in "1 -
// Да, 2 - Нет [Да]: ". If no choice has the default answer, the brackets stay empty, yet Enter
// still returns it.
int TerminalScreen::Ask(const std::vector<TerminalChoice>& choices, int defaultAnswer,
                        int safeAnswer) {
  std::string prompt;
  std::string defaultCaption;
  for (size_t i = 0; i < choices.size(); ++i) {
    prompt += fmt::format("{}{} - {}", i == 0 ? "" : ", ", i + 1, choices[i].caption);
    if (choices[i].answer == defaultAnswer && defaultCaption.empty()) {
      defaultCaption = choices[i].caption;
    }
  }
  prompt += fmt::format(" [{}]: ", defaultCaption);
  while (true) {
    std::string line;
    if (!ReadLine(prompt, line)) return safeAnswer;
    line = Trim(line);
    if (line.empty()) return defaultAnswer;
    if (IsNumber(line)) {
      const size_t choice = std::stoul(line);
      // "0", or "3" with two choices, falls through to the hint and the question is put again.
      if (choice >= 1 && choice <= choices.size()) return choices[choice - 1].answer;
    }
    Out() << "Введите номер ответа.\n";
  }
}

void TerminalScreen::AddInputHandler(InputHandler* handler) {
  // Removing first keeps a handler listed once and makes one that is added again the newest.
  RemoveInputHandler(handler);
  FInputHandlers.push_back(handler);
}

void TerminalScreen::RemoveInputHandler(InputHandler* handler) {
  FInputHandlers.erase(std::remove(FInputHandlers.begin(), FInputHandlers.end(), handler),
                       FInputHandlers.end());
}

void TerminalScreen::ServeInput() {
  if (FServingInput || FInputHandlers.empty()) return;
  FServingInput = true;
  // The destructor clears the flag even when the handler throws; otherwise no later command would
  // be served.
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{FServingInput};
  // The handler may remove itself (its window closes) while it serves.
  FInputHandlers.back()->ServeInput();
}

size_t CodePoints(const std::string& text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !IsContinuationByte(c); }));
}

std::string Truncated(const std::string& text, size_t limit) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsContinuationByte(text[i])) continue;
    // Byte i starts the first character beyond the limit, so the cut falls between characters.
    if (seen == limit) return text.substr(0, i);
    ++seen;
  }
  return text;
}

std::string MiddleTruncated(const std::string& text, size_t limit) {
  const size_t count = CodePoints(text);
  if (count <= limit) return text;
  constexpr size_t kEllipsis = 3;
  // Up to 5 characters there is no room for dots with text worth keeping around them, so only the
  // start is kept.
  if (limit <= kEllipsis + 2) return Truncated(text, limit);
  // An odd remainder goes to the head: with a limit of 20 the tail gets 8 and the head 9, and 9 +
  // 3 + 8 is 20.
  const size_t tail = (limit - kEllipsis) / 2;
  const size_t head = limit - kEllipsis - tail;
  // The byte where the last `tail` characters start.
  size_t seen = 0;
  size_t tailStart = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsContinuationByte(text[i])) continue;
    if (seen == count - tail) {
      tailStart = i;
      break;
    }
    ++seen;
  }
  return Truncated(text, head) + "..." + text.substr(tailStart);
}

// A "\r" left in the text would send the cursor back to overwrite its own line. "a\r\nb\rc"
// becomes "a\nb\nc"; the skip after "\r" keeps a pair from giving two breaks.
std::string TerminalLines(const std::string& text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      result += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      result += text[i];
    }
  }
  return result;
}

std::string IconWord(TMessageBoxIcon icon) {
  switch (icon) {
    case TMessageBoxIcon::Error:
      return "Ошибка";
    case TMessageBoxIcon::Question:
      return "Вопрос";
    case TMessageBoxIcon::Warning:
      return "Предупреждение";
    case TMessageBoxIcon::Information:
      return "Информация";
    case TMessageBoxIcon::None:
      break;
  }
  return "";
}

// A custom dialog has no icon, so IconWord gives an empty word for it.
TMessageBoxIcon DialogTypeIcon(TMsgDlgType type) {
  switch (type) {
    case mtWarning:
      return TMessageBoxIcon::Warning;
    case mtError:
      return TMessageBoxIcon::Error;
    case mtInformation:
      return TMessageBoxIcon::Information;
    case mtConfirmation:
      return TMessageBoxIcon::Question;
    case mtCustom:
      break;
  }
  return TMessageBoxIcon::None;
}

// The modal result serves as the answer, so what TerminalScreen::Answer returns for these choices
// can be used as the dialog's result.
std::vector<TerminalChoice> DialogChoices(const std::vector<TDialogButton>& buttons) {
  std::vector<TerminalChoice> choices;
  for (const TDialogButton& button : AnswerButtons(buttons)) {
    choices.push_back({button.caption, button.modalResult});
  }
  return choices;
}
