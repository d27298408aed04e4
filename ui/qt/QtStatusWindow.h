#pragma once

#include <QWidget>

#include "ui/StatusView.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QtWindowBlocker;

// The status window of server tasks (TStatusForm): caption "Статус", a
// caption line, a wrapped information text, a bar that shows a position or
// runs as a marquee, and the buttons "Скрыть" and "Отмена" at the bottom
// right; only the close box in its frame; 471 x 141 design pixels of client
// area, centred on the screen. The user's actions go to the form's event
// handler, which decides what they do.
//
// Owned by its view. Main thread only.
class QtStatusWindow : public QWidget {
 public:
  explicit QtStatusWindow(IStatusViewEvents& events);

  QLabel* CaptionLine() const { return FCaptionLine; }
  QLabel* Info() const { return FInfo; }
  QProgressBar* ProgressBar() const { return FProgressBar; }
  QPushButton* BackgroundButton() const { return FBackground; }
  QPushButton* CancelButton() const { return FCancel; }
  void CenterOnScreen();
  // After this the user's actions reach nobody.
  void Detach() { FEvents = nullptr; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  IStatusViewEvents* FEvents;
  QLabel* FCaptionLine;
  QLabel* FInfo;
  QProgressBar* FProgressBar;
  QPushButton* FBackground;
  QPushButton* FCancel;
};

// The view of TStatusForm on a QtStatusWindow; SetModal blocks the other
// windows through the toolkit's blocker.
class QtStatusView : public IStatusView {
 public:
  QtStatusView(QtWindowBlocker& blocker, IStatusViewEvents& events);
  ~QtStatusView() override;

  void SetCaption(const std::string& caption) override;
  void Show() override;
  void Hide() override;
  void Repaint() override;
  void SetCaptionLine(const std::string& text) override;
  void SetInfo(const std::string& text) override;
  void SetProgressMode(bool progressMode) override;
  void SetMax(int max) override;
  void SetPosition(int position) override;
  void SetButtons(bool backgroundVisible, bool cancelVisible) override;
  void SetModal(bool modal) override;

  QtStatusWindow* Window() const { return FWindow; }

 private:
  QtWindowBlocker& FBlocker;
  QtStatusWindow* FWindow;
  bool FProgressMode = true;
  int FMax = 100;
  int FPosition = 0;
  bool FModal = false;
};
