#include "ui/Prog_Form.h"

#include <algorithm>

#include "ui/Application.h"

TProgForm::TProgForm()
    : FView(GetToolkit()->CreateProgressView()),
      FCaption("Подготовка к запуску ORV2"),
      FStatusText("Очищение кешированных данных...") {
  FView->SetCaption(FCaption);
  FView->SetStatusText(FStatusText);
  FView->SetMax(FMax);
  FView->SetPosition(FPosition);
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
  StepIt();
  SetStatusText(value);
  Application().ProcessMessages();
}

void TProgForm::Show() {
  FVisible = true;
  FView->Show();
}

void TProgForm::Close() {
  if (!FVisible) return;
  FVisible = false;
  FView->Hide();
}

void TProgForm::Repaint() { FView->Repaint(); }
