/*
 * Lets the application talk to its user through plain text streams: one shared Screen does the
 * line bookkeeping, while message boxes and progress views decide what to write. The Screen
 * remembers whether a progress line is still open, and its WriteLine ends that line first, so a
 * message box raised in the middle of progress starts on a fresh line. Progress setters all lead
 * to Changed, which either redraws the line or appends to a log. Views share ownership of the
 * Screen and may outlive the toolkit, but the streams are borrowed and must outlive both.
 */
#include "ui/TerminalToolkit.h"

#include <fmt/format.h>

#include <algorithm>
#include <istream>
#include <ostream>
#include <vector>

#include "ui/MessageBox.h"

namespace {

// The widest progress line drawn in place; wider lines would wrap on a
// narrow terminal and break the redraw.
constexpr size_t kLineWidth = 79;
constexpr int kBarWidth = 20;

// UTF-8 marks every byte after a character's first as 10xxxxxx; masking the top two bits finds
// them.
bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

size_t CodePoints(const std::string& text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !IsContinuationByte(c); }));
}

// The first `limit` characters of a UTF-8 text.
std::string Truncated(const std::string& text, size_t limit) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsContinuationByte(text[i])) continue;
    // Checked only at the start of a character, so the cut never splits one: a limit of 2 on
    // "Привет" stops at byte 4, after two 2-byte letters.
    if (seen == limit) return text.substr(0, i);
    ++seen;
  }
  return text;
}

// Line breaks of the system's texts ("\r\n", lone "\r") as the terminal's.
std::string TerminalLines(const std::string& text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      result += '\n';
      // Skips the '\n' of a pair, so "a\r\n\rb" becomes "a\n\nb" and does not get three breaks.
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

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

class TerminalToolkit::Screen {
 public:
  explicit Screen(TerminalStreams streams) : FStreams(streams) {}

  const TerminalStreams& Streams() const { return FStreams; }
  std::ostream& Out() { return *FStreams.errors; }

  // Draws `line` over the line drawn last (terminal only).
  void DrawInPlace(const std::string& line) {
    const std::string shown = Truncated(line, kLineWidth);
    const size_t width = CodePoints(shown);
    Out() << '\r' << shown;
    // A carriage return erases nothing, so spaces cover the tail of a longer old line: 30 columns
    // followed by 24 need 6 spaces.
    if (FOpenWidth > width) Out() << std::string(FOpenWidth - width, ' ');
    Out().flush();
    FOpenWidth = width;
    FLineOpen = true;
  }

  // Ends a line drawn in place, so that what follows starts on its own line.
  void EndLine() {
    if (!FLineOpen) return;
    Out() << '\n';
    Out().flush();
    FLineOpen = false;
    FOpenWidth = 0;
  }

  void WriteLine(const std::string& line) {
    EndLine();
    Out() << line << '\n';
    Out().flush();
  }

 private:
  TerminalStreams FStreams;
  bool FLineOpen = false;
  size_t FOpenWidth = 0;
};

namespace {

class TerminalProgressView : public IProgressView {
 public:
  explicit TerminalProgressView(std::shared_ptr<TerminalToolkit::Screen> screen)
      : FScreen(std::move(screen)) {}
  ~TerminalProgressView() override { Hide(); }

  void SetCaption(const std::string& caption) override {
    FCaption = caption;
    Changed();
  }
  void SetStatusText(const std::string& text) override {
    FStatus = text;
    Changed();
  }
  void SetMax(int max) override {
    FMax = max;
    Changed();
  }
  void SetPosition(int position) override {
    FPosition = position;
    Changed();
  }

  void Show() override {
    FVisible = true;
    // Forgetting the last log line makes each Show write one, even when the text is unchanged.
    FWritten.clear();
    Changed();
  }
  void Hide() override {
    if (!FVisible) return;
    FVisible = false;
    if (FScreen->Streams().errorsAreTerminal) FScreen->EndLine();
  }
  void Repaint() override { Changed(); }

 private:
  // A terminal gets the whole line again; a log gets a line only when the
  // text differs from the one it got last.
  void Changed() {
    if (!FVisible) return;
    if (FScreen->Streams().errorsAreTerminal) {
      FScreen->DrawInPlace(fmt::format("{} [{}] {:3}% {}", FCaption, Bar(), Percent(), FStatus));
      return;
    }
    // The position is left out of the comparison but printed with the line, so SetPosition alone
    // adds nothing to a log. The ": " keeps the text from ever equalling the empty FWritten.
    const std::string text = FCaption + ": " + FStatus;
    if (text == FWritten) return;
    FWritten = text;
    FScreen->WriteLine(fmt::format("{} ({}/{})", text, FPosition, FMax));
  }

  int Percent() const {
    // Widened before multiplying, since position * 100 overflows a 32-bit int above 21474836. A
    // maximum of 0 counts as 0%.
    return FMax > 0 ? static_cast<int>(static_cast<long long>(FPosition) * 100 / FMax) : 0;
  }

  std::string Bar() const {
    // 3 of 8 gives 37%, hence 7 '#' and 13 '.'. A percentage outside 0..100 would make one of the
    // counts negative, so the position must stay within the maximum.
    const int filled = Percent() * kBarWidth / 100;
    return std::string(filled, '#') + std::string(kBarWidth - filled, '.');
  }

  std::shared_ptr<TerminalToolkit::Screen> FScreen;
  std::string FCaption;
  std::string FStatus;
  int FMax = 0;
  int FPosition = 0;
  bool FVisible = false;
  std::string FWritten;
};

}  // namespace

TerminalToolkit::TerminalToolkit(TerminalStreams streams)
    : FScreen(std::make_shared<Screen>(streams)) {}

TerminalToolkit::~TerminalToolkit() = default;

int TerminalToolkit::ShowMessageBox(const std::string& text, const std::string& caption,
                                    unsigned flags) {
  const std::string icon = IconWord(MessageBoxIcon(flags));
  FScreen->WriteLine(icon.empty() ? caption : caption + " [" + icon + "]");
  FScreen->WriteLine(TerminalLines(text));
  // With a single button there is nothing to choose, so it is returned without a prompt or an
  // answer line.
  if (MessageBoxButtons(flags).size() == 1) return MessageBoxButtons(flags).front();
  const int answer = FScreen->Streams().inputIsTerminal ? Ask(flags) : SafeMessageBoxAnswer(flags);
  FScreen->WriteLine("Ответ: " + MessageBoxButtonCaption(answer));
  return answer;
}

// Asks for the number of a button until one is given; Enter takes the
// default button, the end of the input the safe answer.
int TerminalToolkit::Ask(unsigned flags) {
  const std::vector<int> buttons = MessageBoxButtons(flags);
  std::string prompt;
  for (size_t i = 0; i < buttons.size(); ++i) {
    prompt +=
        fmt::format("{}{} - {}", i == 0 ? "" : ", ", i + 1, MessageBoxButtonCaption(buttons[i]));
  }
  prompt += fmt::format(" [{}]: ", MessageBoxButtonCaption(DefaultMessageBoxButton(flags)));
  std::istream& input = *FScreen->Streams().input;
  std::ostream& out = FScreen->Out();
  while (true) {
    out << prompt;
    out.flush();
    std::string line;
    if (!std::getline(input, line)) {
      out << '\n';
      return SafeMessageBoxAnswer(flags);
    }
    line = Trimmed(line);
    if (line.empty()) return DefaultMessageBoxButton(flags);
    // Two digits at most keep std::stoul from overflowing, and the digit check keeps it from
    // throwing; 0 and numbers past the last button fall through to the hint and a new prompt.
    if (line.size() <= 2 &&
        std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      const size_t choice = std::stoul(line);
      if (choice >= 1 && choice <= buttons.size()) return buttons[choice - 1];
    }
    out << "Введите номер ответа.\n";
  }
}

std::unique_ptr<IProgressView> TerminalToolkit::CreateProgressView() {
  return std::make_unique<TerminalProgressView>(FScreen);
}
