/*
 * Turns the reports of an update into what its progress view shows: a stepped bar, a status line,
 * the bytes of the current file and a line for the whole work. SetStatus closes each unit: the
 * bytes reported through SetUnitBytes move into the running total, then the bar steps and window
 * messages run. ShowOverall and ShowDetail draw from those counts, held back by the last draw
 * time. Cancel actions come back from the view and are only noted as an interrupt for the work to
 * find.
 */
#include "ui/Prog_Form.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/Errors.h"
#include "platform/InterruptSignal.h"
#include "ui/Application.h"
#include "ui/NLib.Dlgs.h"

namespace {

double Seconds(TProgForm::TClock::duration span) {
  return std::chrono::duration<double>(span).count();
}

}  // namespace

std::string FormatDecimal(double value) {
  std::string text = fmt::format("{:.1f}", value);
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

std::string FormatByteCount(uint64_t bytes) {
  static const char* const kUnits[] = {"КБ", "МБ", "ГБ", "ТБ"};
  // Below 1024 the count is printed whole; above it the units go up by 1024, so 1536 gives "1,5
  // КБ". The last unit takes whatever is left, however large.
  if (bytes < 1024) return fmt::format("{} Б", bytes);
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // 1023.96 КБ would print as "1024,0 КБ": the next unit reads better.
  while (value >= 1023.95 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  return FormatDecimal(value) + " " + kUnits[unit];
}

// A negative time counts as 0. From an hour on the seconds are dropped: 3780 gives 3780 / 3600 = 1
// and 180 / 60 = 3, "1 ч 03 мин".
std::string FormatTimeLeft(std::chrono::seconds left) {
  const int64_t seconds = std::max<int64_t>(left.count(), 0);
  if (seconds < 60) return fmt::format("{} с", seconds);
  if (seconds < 3600) return fmt::format("{} мин {:02} с", seconds / 60, seconds % 60);
  return fmt::format("{} ч {:02} мин", seconds / 3600, seconds % 3600 / 60);
}

TProgForm::TProgForm(TNow now)
    : FNow(std::move(now)),
      FView(GetToolkit()->CreateProgressView(*this)),
      FCaption("Подготовка к запуску ORV2"),
      FStatusText("Очищение кешированных данных...") {
  FView->SetCaption(FCaption);
  FView->SetStatusText(FStatusText);
  FView->SetMax(FMax);
  FView->SetPosition(FPosition);
  FShownAt = FUnitStart = FNow();
  // With a total of 0, ShowOverall returns at once, so there is no line for the whole work until
  // SetTotalBytes gives a size.
  FEstimate.Start(FShownAt, 0);
}

TProgForm::~TProgForm() {
  if (FVisible) FView->Hide();
}

void TProgForm::SetCaption(const std::string& caption) {
  FCaption = caption;
  FView->SetCaption(caption);
}

void TProgForm::SetStatusText(const std::string& text) {
  FStatusText = text;
  FView->SetStatusText(text);
}

void TProgForm::SetMax(int max) {
  // The floor of 0 also keeps the range valid for std::clamp in SetPosition, which needs its lower
  // bound not above the upper.
  FMax = std::max(max, 0);
  FView->SetMax(FMax);
  if (FPosition > FMax) SetPosition(FMax);
}

void TProgForm::SetPosition(int position) {
  FPosition = std::clamp(position, 0, FMax);
  FView->SetPosition(FPosition);
}

// A native bar starts over from 0 when a step passes its maximum; a bar that
// jumps back would tell the user the work restarted, so it stays full.
void TProgForm::StepIt() {
  // Added in a wider type, so that a large step cannot overflow int before the clamp.
  const long long next = static_cast<long long>(FPosition) + FStep;
  SetPosition(static_cast<int>(std::clamp<long long>(next, 0, FMax)));
}

void TProgForm::SetStatus(const std::string& value) {
  // Must come before ShowOverall: it moves the unit's bytes into the total and drops the
  // background shortfall, which belonged to the unit now ended.
  EndUnit();
  StepIt();
  // The text is sent again unless BeginUnit already put it there; if SetBackgroundBytes has
  // replaced it since, the comparison fails and it is restored.
  if (!FUnitBegun || value != FStatusText) SetStatusText(value);
  FUnitBegun = false;
  ShowOverall(FNow());
  Application().ProcessMessages();
}

void TProgForm::BeginUnit(const std::string& status) {
  SetStatusText(status);
  FUnitBegun = true;
}

void TProgForm::SetUnitBytes(const std::string& unit, uint64_t done, uint64_t total) {
  // `done` is the unit's running count and replaces the previous one: reports of 10 and then 30
  // leave 30.
  FUnitBytes = done;
  const TClock::time_point now = FNow();
  ShowOverall(now);
  if (now - FUnitStart < kDetailAfter) return;
  ShowDetail(unit, done, total, now - FUnitStart, now);
}

void TProgForm::SetBackgroundBytes(const std::string& unit, uint64_t done, uint64_t total,
                                   TClock::duration running) {
  // An unknown total (0) gives 0 here instead of wrapping around. With 30 of 100 bytes copied, 70
  // are taken off the overall count.
  FBackgroundLacking = total > done ? total - done : 0;
  const TClock::time_point now = FNow();
  ShowOverall(now);
  if (running < kDetailAfter) return;
  // The status names the file the detail counts: the one the update waits
  // for now.
  if (!unit.empty()) {
    const std::string status = "Копируется файл: " + unit;
    if (status != FStatusText) SetStatusText(status);
  }
  ShowDetail(unit, done, total, running, now);
}

uint64_t TProgForm::DoneBytes() const {
  const uint64_t done = FTotalBytes + FUnitBytes;
  return done > FBackgroundLacking ? done - FBackgroundLacking : 0;
}

void TProgForm::SetTotalBytes(uint64_t total) {
  const TClock::time_point now = FNow();
  FEstimate.Start(now, total);
  // Bytes finished before the total was known become the starting sample.
  FEstimate.Sample(now, DoneBytes());
  ShowOverall(now, true);
}

void TProgForm::ShowOverall(TClock::time_point now, bool force) {
  if (FEstimate.Total() == 0) return;
  // Sampled before the redraw limit, so the estimate also gets the reports that come too soon to
  // be drawn.
  FEstimate.Sample(now, DoneBytes());
  if (!force && FOverallShown && now - FOverallDrawn < kDetailEvery) return;
  const uint64_t total = FEstimate.Total();
  // Capped because units may report more than was announced; the percentage below then stays
  // within 100.
  const uint64_t done = std::min(FEstimate.Done(), total);
  std::string text = FormatByteCount(done) + " из " + FormatByteCount(total);
  if (const double rate = FEstimate.Rate(); rate > 0) {
    text += ", " + FormatByteCount(static_cast<uint64_t>(rate)) + "/с";
  }
  if (std::optional<std::chrono::seconds> left = FEstimate.TimeLeft(); left && done < total) {
    text += ", осталось " + FormatTimeLeft(*left);
  }
  FView->SetOverall(text, static_cast<int>(done * 100 / total));
  FOverallShown = true;
  FOverallDrawn = now;
}

void TProgForm::SetCancelable(bool cancelable) {
  if (cancelable == FCancelable) return;
  FCancelable = cancelable;
  FView->SetCancelEnabled(cancelable);
}

void TProgForm::CancelClicked() {
  if (FCancelable) platform::RequestInterrupt();
}

// The work goes on while the question is open (its window is modal, and the
// work lets window messages run); a cancel noted meanwhile by Ctrl-C is not
// asked again.
void TProgForm::CloseAsked() {
  if (!FCancelable || platform::InterruptRequested()) return;
  try {
    // FCancelable is read again after the answer, since the work may have turned cancelling off
    // while the question was open.
    if (TDlg::Confirm("Прервать обновление файлов программы?") && FCancelable) {
      platform::RequestInterrupt();
    }
  } catch (const EAbort&) {
    // Closed without an answer: the update goes on.
  }
}

void TProgForm::ShowDetail(const std::string& unit, uint64_t done, uint64_t total,
                           TClock::duration running, TClock::time_point now) {
  if (FDetailShown && now - FDetailDrawn < kDetailEvery) return;
  // The average since the copy began, unlike the overall rate, which comes from the estimate. The
  // floor of a millisecond avoids dividing by zero.
  const double rate = static_cast<double>(done) / std::max(Seconds(running), 0.001);
  const std::string sizes =
      total > 0 ? FormatByteCount(done) + " из " + FormatByteCount(total) : FormatByteCount(done);
  FView->SetDetail((unit.empty() ? std::string() : unit + ": ") + sizes + ", " +
                   FormatByteCount(static_cast<uint64_t>(rate)) + "/с");
  FDetailShown = true;
  FDetailDrawn = now;
}

void TProgForm::EndUnit() {
  FTotalBytes += FUnitBytes;
  FUnitBytes = 0;
  FBackgroundLacking = 0;
  // Restarts the kDetailAfter wait, so a quick next file shows no detail.
  FUnitStart = FNow();
  if (!FDetailShown) return;
  FDetailShown = false;
  FView->SetDetail(std::string());
}

void TProgForm::Finish(size_t files) {
  // Brings in the bytes of a last unit that no SetStatus ended; after one that did, it adds 0.
  EndUnit();
  SetCancelable(false);
  FView->ShowSummary(fmt::format("Изменено файлов: {}, {} за {} с", files,
                                 FormatByteCount(FTotalBytes),
                                 FormatDecimal(Seconds(FNow() - FShownAt))));
}

void TProgForm::Show() {
  FShownAt = FUnitStart = FNow();
  // Restarts the estimate with the same total, so that time spent before the window appeared does
  // not count into the rate.
  if (FEstimate.Total() > 0) {
    FEstimate.Start(FShownAt, FEstimate.Total());
    FEstimate.Sample(FShownAt, DoneBytes());
  }
  FVisible = true;
  FView->Show();
}

void TProgForm::Close() {
  if (!FVisible) return;
  FVisible = false;
  FView->Hide();
}

void TProgForm::Repaint() { FView->Repaint(); }
