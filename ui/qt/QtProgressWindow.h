#pragma once

#include <QWidget>

#include "ui/Toolkit.h"

class QLabel;
class QProgressBar;

// The progress window of the update (TProgForm): a picture, a status line
// and a bar, in a stay-on-top box without border buttons, centred on the
// screen, 490 x 58 design pixels of client area.
//
// Owned by its view. Main thread only.
class QtProgressWindow : public QWidget {
 public:
  QtProgressWindow();

  QLabel* StatusLabel() const { return FStatusLabel; }
  QProgressBar* ProgressBar() const { return FProgressBar; }
  void CenterOnScreen();

 protected:
  // No border button closes it; only its owner does.
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* FStatusLabel;
  QProgressBar* FProgressBar;
};

// The view of TProgForm on a QtProgressWindow.
class QtProgressView : public IProgressView {
 public:
  QtProgressView();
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
  // The window goes away with the work: nothing stays to show a summary.
  void ShowSummary(const std::string&) override {}

  QtProgressWindow* Window() const { return FWindow; }

 private:
  void ShowStatusLine();

  QtProgressWindow* FWindow;
  std::string FStatusText;
  std::string FDetail;
};
