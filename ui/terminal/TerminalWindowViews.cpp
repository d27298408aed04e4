#include "ui/terminal/TerminalWindowViews.h"

#include <fmt/format.h>

#include <utility>

namespace {

constexpr int kBarWidth = 20;
// The narrowest bar, for a narrow terminal.
constexpr int kNarrowBarWidth = 10;
// Fewer characters of the text than this next to the bar say too little: the
// bar gives way.
constexpr size_t kShortestText = 24;
// Beside the figures of the whole work, a shorter status still says which
// file it is.
constexpr size_t kShortestStatus = 16;

// A window drawn as one line: a title, a bar and a text.
class TerminalBarLine {
 public:
  explicit TerminalBarLine(std::shared_ptr<TerminalScreen> screen) : FScreen(std::move(screen)) {}
  ~TerminalBarLine() { HideLine(); }

 protected:
  void ShowLine() {
    FVisible = true;
    FWritten.clear();
    Changed();
  }
  void HideLine() {
    if (!FVisible) return;
    FVisible = false;
    if (FScreen->Streams().errorsAreTerminal) FScreen->EndLine();
  }

  // A terminal gets the whole line again; a log gets a line only when the
  // text differs from the one it got last.
  void Changed() {
    if (!FVisible) return;
    if (FScreen->Streams().errorsAreTerminal) {
      FScreen->DrawInPlace(TerminalLine(FScreen->LineLimit()));
      return;
    }
    const std::string text = FTitle + ": " + FText;
    if (text == FWritten) return;
    FWritten = text;
    FScreen->WriteLine(FMarquee ? text : fmt::format("{} ({}/{})", text, FPosition, FMax));
  }

  // A line that stays: on a terminal only while the process owns it (in the
  // foreground), on a log always.
  void WriteStayingLine(const std::string& text) {
    const TerminalStreams& streams = FScreen->Streams();
    if (streams.errorsAreTerminal && streams.inForeground && !streams.inForeground()) return;
    FScreen->WriteLine(text);
  }

  // The line as it fits `limit` characters: the title gives way first, then
  // the middle of the text (the start of the status and the end of a file
  // name stay, and so do the bar and the bytes of the detail); on a very
  // narrow terminal the text alone.
  std::string TerminalLine(size_t limit) const {
    if (!FOverall.empty()) return LineWithOverall(limit);
    const std::string bar = FMarquee ? fmt::format("[{}]     ", std::string(kBarWidth, '~'))
                                     : fmt::format("[{}] {:3}%", Bar(), Percent());
    const std::string detail = FDetail.empty() ? std::string() : "  " + FDetail;
    std::string line = fmt::format("{} {} {}{}", FTitle, bar, FText, detail);
    if (CodePoints(line) <= limit) return line;
    line = fmt::format("{} {}{}", bar, FText, detail);
    const size_t fixed = CodePoints(bar) + 1 + CodePoints(detail);
    if (CodePoints(line) <= limit) return line;
    if (limit >= fixed + kShortestText) {
      return fmt::format("{} {}{}", bar, MiddleTruncated(FText, limit - fixed), detail);
    }
    return FText + detail;
  }

  // With a line of the whole work: the bar and its percentage of the bytes
  // stay at every width, then the whole work's figures; the title gives way
  // first, then the file's own bytes, then the middle of the status text,
  // then the status, and on a very narrow terminal the bar narrows and the
  // figures lose their end.
  std::string LineWithOverall(size_t limit) const {
    const auto withBar = [this](int width, const std::string& rest) {
      return fmt::format("[{}] {:3}% {}", Bar(width), Percent(), rest);
    };
    const std::string detail = FDetail.empty() ? std::string() : "  " + FDetail;
    const std::string status = FText + detail;
    std::string line = FTitle + " " + withBar(kBarWidth, FOverall + " — " + status);
    if (CodePoints(line) <= limit) return line;
    for (const std::string& rest : {FOverall + " — " + status, FOverall + " — " + FText}) {
      line = withBar(kBarWidth, rest);
      if (CodePoints(line) <= limit) return line;
    }
    const size_t fixed = CodePoints(withBar(kBarWidth, FOverall + " — "));
    if (limit >= fixed + kShortestStatus) {
      return withBar(kBarWidth, FOverall + " — " + MiddleTruncated(FText, limit - fixed));
    }
    line = withBar(kBarWidth, FOverall);
    if (CodePoints(line) <= limit) return line;
    const size_t narrowFixed = CodePoints(withBar(kNarrowBarWidth, ""));
    return withBar(kNarrowBarWidth,
                   Truncated(FOverall, limit > narrowFixed ? limit - narrowFixed : 0));
  }

  std::string FTitle;
  std::string FText;
  // The line of the whole work and its share of the bytes (-1: none), which
  // the bar then shows instead of the position.
  std::string FOverall;
  int FBytePercent = -1;
  // Drawn after the text on a terminal; a log gets the text alone, so that
  // it does not fill with every redraw of a count.
  std::string FDetail;
  int FMax = 0;
  int FPosition = 0;
  bool FMarquee = false;

 private:
  int Percent() const {
    if (FBytePercent >= 0) return FBytePercent;
    return FMax > 0 ? static_cast<int>(static_cast<long long>(FPosition) * 100 / FMax) : 0;
  }

  std::string Bar(int width = kBarWidth) const {
    const int filled = Percent() * width / 100;
    return std::string(filled, '#') + std::string(width - filled, '.');
  }

  std::shared_ptr<TerminalScreen> FScreen;
  bool FVisible = false;
  std::string FWritten;
};

// The caption of the window is the line's title, the status text its text.
class TerminalProgressView : public IProgressView, private TerminalBarLine {
 public:
  explicit TerminalProgressView(std::shared_ptr<TerminalScreen> screen)
      : TerminalBarLine(std::move(screen)) {}

  void SetCaption(const std::string& caption) override {
    FTitle = caption;
    Changed();
  }
  void SetStatusText(const std::string& text) override {
    FText = text;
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
  void SetDetail(const std::string& text) override {
    FDetail = text;
    Changed();
  }
  void SetOverall(const std::string& text, int bytePercent) override {
    FOverall = text;
    FBytePercent = text.empty() ? -1 : bytePercent;
    Changed();
  }
  // Ctrl-C is the terminal's cancel.
  void SetCancelEnabled(bool) override {}
  // The bar gives way to the summary for good.
  void ShowSummary(const std::string& text) override {
    HideLine();
    WriteStayingLine(text);
  }
  void Show() override { ShowLine(); }
  void Hide() override { HideLine(); }
  void Repaint() override { Changed(); }
};

// The caption line is the line's title, the information its text; the
// window caption and the buttons are not drawn.
class TerminalStatusView : public IStatusView, private TerminalBarLine {
 public:
  explicit TerminalStatusView(std::shared_ptr<TerminalScreen> screen)
      : TerminalBarLine(std::move(screen)) {}

  void SetCaption(const std::string&) override {}
  void SetCaptionLine(const std::string& text) override {
    FTitle = text;
    Changed();
  }
  void SetInfo(const std::string& text) override {
    FText = text;
    Changed();
  }
  void SetProgressMode(bool progressMode) override {
    FMarquee = !progressMode;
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
  void SetButtons(bool, bool) override {}
  // A terminal has no other windows to block.
  void SetModal(bool) override {}
  void Show() override { ShowLine(); }
  void Hide() override { HideLine(); }
  void Repaint() override { Changed(); }
};

}  // namespace

std::unique_ptr<IProgressView> MakeTerminalProgressView(std::shared_ptr<TerminalScreen> screen) {
  return std::make_unique<TerminalProgressView>(std::move(screen));
}

std::unique_ptr<IStatusView> MakeTerminalStatusView(std::shared_ptr<TerminalScreen> screen) {
  return std::make_unique<TerminalStatusView>(std::move(screen));
}
