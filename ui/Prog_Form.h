#pragma once

#include <memory>
#include <string>

#include "ui/Toolkit.h"

// The progress window of the update: a stay-on-top box with a status line
// and a bar, stepped by the code that copies files or waits for the client.
// Callers set the caption, the bar maximum and the first status text, show
// the window, then call SetStatus once per unit of work. The window is drawn
// by the toolkit in use when it is made.
//
// Owned by the routine that creates it; destroying it removes the window.
// Main thread only.
class TProgForm {
 public:
  TProgForm();
  ~TProgForm();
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

  // Shows the window without waiting (not modal).
  void Show();
  // Hides the window; it may be shown again.
  void Close();
  bool Visible() const { return FVisible; }
  // Paints the window now.
  void Repaint();

 private:
  std::unique_ptr<IProgressView> FView;
  std::string FCaption;
  std::string FStatusText;
  int FMax = 100;
  int FPosition = 0;
  int FStep = 1;
  bool FVisible = false;
};
