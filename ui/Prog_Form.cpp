#include "ui/Prog_Form.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "ui/Application.h"

namespace {

double Seconds(TProgForm::TClock::duration span) {
  return std::chrono::duration<double>(span).count();
}

}  // namespace

std::string FormatByteCount(uint64_t bytes) {
  static const char* const kUnits[] = {"КБ", "МБ", "ГБ", "ТБ"};
  if (bytes < 1024) return fmt::format("{} Б", bytes);
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

TProgForm::TProgForm(TNow now)
    : FNow(std::move(now)),
      FView(GetToolkit()->CreateProgressView()),
      FCaption("Подготовка к запуску ORV2"),
      FStatusText("Очищение кешированных данных...") {
  FView->SetCaption(FCaption);
  FView->SetStatusText(FStatusText);
  FView->SetMax(FMax);
  FView->SetPosition(FPosition);
  FShownAt = FUnitStart = FNow();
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
  const long long next = static_cast<long long>(FPosition) + FStep;
  SetPosition(static_cast<int>(std::clamp<long long>(next, 0, FMax)));
}

void TProgForm::SetStatus(const std::string& value) {
  EndUnit();
  StepIt();
  SetStatusText(value);
  Application().ProcessMessages();
}

void TProgForm::SetUnitBytes(const std::string& unit, uint64_t done, uint64_t total) {
  FUnitBytes = done;
  const TClock::time_point now = FNow();
  if (now - FUnitStart < kDetailAfter) return;
  ShowDetail(unit, done, total, now - FUnitStart, now);
}

void TProgForm::SetBackgroundBytes(const std::string& unit, uint64_t done, uint64_t total,
                                   TClock::duration running) {
  if (running < kDetailAfter) return;
  ShowDetail(unit, done, total, running, FNow());
}

void TProgForm::ShowDetail(const std::string& unit, uint64_t done, uint64_t total,
                           TClock::duration running, TClock::time_point now) {
  if (FDetailShown && now - FDetailDrawn < kDetailEvery) return;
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
  FUnitStart = FNow();
  if (!FDetailShown) return;
  FDetailShown = false;
  FView->SetDetail(std::string());
}

void TProgForm::Finish(size_t files) {
  EndUnit();
  FView->ShowSummary(fmt::format("Изменено файлов: {}, {} за {:.1f} с", files,
                                 FormatByteCount(FTotalBytes), Seconds(FNow() - FShownAt)));
}

void TProgForm::Show() {
  FShownAt = FUnitStart = FNow();
  FVisible = true;
  FView->Show();
}

void TProgForm::Close() {
  if (!FVisible) return;
  FVisible = false;
  FView->Hide();
}

void TProgForm::Repaint() { FView->Repaint(); }
