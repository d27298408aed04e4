#pragma once

#include <QWidget>
#include <string>

#include "ui/Toolkit.h"

class QLabel;
class QProgressBar;
class QPushButton;

// The progress window of the update (TProgForm): a picture, a status line, a
// line for the whole update and a bar with the cancel button beside it, in a
// stay-on-top box without border buttons, centred on the screen. Its client
// area is 490 x 58 design pixels with the status line and the bar alone; the
// line of the whole update adds a row, and the window widens to fit its
// texts, up to most of the screen's width (a longer text then loses its
// middle), and never narrows while it is shown, so that it does not jump
// from file to file.
//
// Owned by its view. Main thread only.
class QtProgressWindow : public QWidget {
 public:
  explicit QtProgressWindow(IProgressViewEvents& events);

  QLabel* StatusLabel() const { return FStatusLabel; }
  QLabel* OverallLabel() const { return FOverallLabel; }
  QProgressBar* ProgressBar() const { return FProgressBar; }
  QPushButton* CancelButton() const { return FCancelButton; }
  void CenterOnScreen();

  // The status line's and the whole update's texts; each is shown whole when
  // the window can grow to fit it.
  void SetTexts(const std::string& status, const std::string& overall);
  void SetCancelEnabled(bool enabled);

 protected:
  // The frame's close box is the owner's question: the window stays.
  void closeEvent(QCloseEvent* event) override;

 private:
  // The window's width less the room a text has on its line.
  int AroundText() const;
  // Sets the window's size for the texts now shown, and the labels' texts,
  // their middle left out where they do not fit.
  void FitToTexts();

  IProgressViewEvents& FEvents;
  QLabel* FStatusLabel;
  QLabel* FOverallLabel;
  QProgressBar* FProgressBar;
  QPushButton* FCancelButton;
  QString FStatusText;
  QString FOverallText;
};

// The view of TProgForm on a QtProgressWindow.
class QtProgressView : public IProgressView {
 public:
  explicit QtProgressView(IProgressViewEvents& events);
  ~QtProgressView() override;

  void SetCaption(const std::string& caption) override;
  void Show() override;
  void Hide() override;
  void Repaint() override;
  void SetStatusText(const std::string& text) override;
  void SetMax(int max) override;
  void SetPosition(int position) override;
  // The detail follows the status text on its line.
  void SetDetail(const std::string& text) override;
  void SetOverall(const std::string& text, int bytePercent) override;
  void SetCancelEnabled(bool enabled) override;
  // The window goes away with the work: nothing stays to show a summary.
  void ShowSummary(const std::string&) override {}

  QtProgressWindow* Window() const { return FWindow; }

 private:
  void ShowTexts();

  QtProgressWindow* FWindow;
  std::string FStatusText;
  std::string FDetail;
  std::string FOverall;
};
