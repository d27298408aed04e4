#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ui/Toolkit.h"
#include "ui/TransferEstimate.h"

// The progress window of the update: a stay-on-top box with a status line
// and a bar, stepped by the code that copies files or waits for the client.
// Callers set the caption, the bar maximum and the first status text, show
// the window, then call SetStatus once per unit of work. The window is drawn
// by the toolkit in use when it is made.
//
// A unit of work that takes long (a large file) can report its bytes as it
// goes (SetUnitBytes); the window then shows them with the rate, and Finish
// leaves a summary of the whole work where a line can stay. Told the bytes
// of the whole work (SetTotalBytes), the window adds a line for it: bytes
// done and to do, the rate and, once it can be told, the time left.
//
// With SetCancelable the window offers "Отмена": pressing it, or closing the
// window and confirming, notes a cancel as Ctrl-C does
// (platform::RequestInterrupt), which the work takes at its next safe point.
//
// Owned by the routine that creates it; destroying it removes the window.
// Main thread only.
class TProgForm : private IProgressViewEvents {
 public:
  using TClock = std::chrono::steady_clock;
  // Where the times shown come from: the steady clock, or a test's own.
  using TNow = std::function<TClock::time_point()>;

  explicit TProgForm(TNow now = TClock::now);
  ~TProgForm() override;
  TProgForm(const TProgForm&) = delete;
  TProgForm& operator=(const TProgForm&) = delete;

  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& caption);

  // The status line, set without stepping the bar.
  const std::string& StatusText() const { return FStatusText; }
  void SetStatusText(const std::string& text);

  // The bar runs from 0 to Max (100 at first). A maximum below 0 counts as
  // 0; a position beyond the range is held at its nearer end.
  int Max() const { return FMax; }
  void SetMax(int max);
  int Position() const { return FPosition; }
  void SetPosition(int position);
  // What StepIt adds: 1 at first.
  int Step() const { return FStep; }
  void SetStep(int step) { FStep = step; }
  // Advances the bar by one step; at the maximum it stays there.
  void StepIt();

  // Advances the bar by one step, sets the status line to `value`, then lets
  // pending window messages run, so that the window repaints and stays
  // responsive inside long synchronous loops. Other windows' handlers and
  // posted work may run inside this call.
  void SetStatus(const std::string& value);
  // Names the unit of work about to start in the status line, so that the
  // status and the detail of its bytes name the same unit; the SetStatus
  // that ends it with the same text then only steps the bar.
  void BeginUnit(const std::string& status);

  // The unit of work under way (the one the next SetStatus ends), `unit`,
  // has come to `done` of `total` bytes (`total` 0: not known). Once the unit
  // has taken kDetailAfter, the window shows its name, bytes and rate beside
  // the status line (which still names the unit done last), redrawn at most
  // every kDetailEvery. The bytes of each unit count toward the summary.
  void SetUnitBytes(const std::string& unit, uint64_t done, uint64_t total);
  static constexpr std::chrono::milliseconds kDetailAfter{1000};
  static constexpr std::chrono::milliseconds kDetailEvery{100};
  // The same for work that goes on beside the units (a large file copied in
  // the background while the next files are prepared): `unit` has come to
  // `done` of `total` bytes in `running`. Shown like SetUnitBytes once it has
  // run kDetailAfter, until the next SetStatus; its bytes count toward nothing
  // (the unit that started it reports them).
  void SetBackgroundBytes(const std::string& unit, uint64_t done, uint64_t total,
                          TClock::duration running);
  // The bytes of the whole work: the sum of what its units will report.
  // From now on the line of the whole work is shown ("54,4 МБ из 480,2 МБ,
  // 9,2 МБ/с, осталось 46 с"), redrawn at most every kDetailEvery.
  void SetTotalBytes(uint64_t total);
  uint64_t TotalBytes() const { return FEstimate.Total(); }
  // The bytes of the whole work done so far: the units ended, the unit under
  // way, less what a background copy still lacks.
  uint64_t DoneBytes() const;

  // Whether the window offers its cancel button (false at first). Turned off
  // for work that must not be broken off once begun (the commit); the close
  // box then does nothing.
  void SetCancelable(bool cancelable);
  bool Cancelable() const { return FCancelable; }

  // Ends the work: the view keeps the line "Изменено файлов: <files>,
  // <bytes> за <seconds> с" where a line can stay (the bytes reported since
  // Show, the time since Show).
  void Finish(size_t files);

  // Shows the window without waiting (not modal).
  void Show();
  // Hides the window; it may be shown again.
  void Close();
  bool Visible() const { return FVisible; }
  // Paints the window now.
  void Repaint();

 private:
  // IProgressViewEvents: the cancel button notes a cancel; the close box
  // asks first, and does nothing while the window offers no cancel.
  void CancelClicked() override;
  void CloseAsked() override;

  // Ends the unit under way: its bytes join the total, its detail goes.
  void EndUnit();
  // Draws the line of the whole work at `now` (at most every kDetailEvery
  // unless `force`).
  void ShowOverall(TClock::time_point now, bool force = false);
  // Draws the detail line of `unit` at `now` (at most every kDetailEvery).
  void ShowDetail(const std::string& unit, uint64_t done, uint64_t total, TClock::duration running,
                  TClock::time_point now);

  TNow FNow;
  std::unique_ptr<IProgressView> FView;
  std::string FCaption;
  std::string FStatusText;
  int FMax = 100;
  int FPosition = 0;
  int FStep = 1;
  bool FVisible = false;
  TClock::time_point FShownAt{};
  TClock::time_point FUnitStart{};
  TClock::time_point FDetailDrawn{};
  uint64_t FUnitBytes = 0;
  uint64_t FTotalBytes = 0;
  // What a background copy reported lacks yet (its size less its bytes
  // copied): its unit counted the whole file when it ended.
  uint64_t FBackgroundLacking = 0;
  bool FDetailShown = false;
  TTransferEstimate FEstimate;
  TClock::time_point FOverallDrawn{};
  bool FOverallShown = false;
  bool FCancelable = false;
  bool FUnitBegun = false;
};

// A byte count as the windows show it, with the decimal comma: "512 Б",
// "12,3 КБ", "80,0 МБ", "1,5 ГБ".
std::string FormatByteCount(uint64_t bytes);

// A number with one decimal, written with the decimal comma: "4,2".
std::string FormatDecimal(double value);

// A time left as the windows show it: "46 с", "2 мин 05 с", "1 ч 03 мин".
std::string FormatTimeLeft(std::chrono::seconds left);
