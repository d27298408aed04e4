#pragma once

#include <memory>
#include <string>

#include "ui/StatusView.h"

// The status window of server tasks and jobs: caption "Статус", a caption
// line ("Выполнение..." at first), an information text (empty at first), a
// bar that shows a position (progress mode, the start) or runs as a
// marquee, and the buttons "Скрыть" (modal result 1) and "Отмена" (modal
// result 2, also Escape), each shown only when asked for. The close box
// gives 2 as well. Shown modally, the window serves the main thread's queue
// until a button or Close ends the show; it can also block the other windows
// without a loop of its own (setModal/unsetModal). Jobs reach it through
// IStatusForm (ui/Status_Helper.h).
//
// Owned by its adapter or by the routine that creates it; destroying it
// removes the window and lets go of the windows it blocks. Main thread only.
class TStatusForm : public IStatusViewEvents {
 public:
  TStatusForm();
  ~TStatusForm() override;
  TStatusForm(const TStatusForm&) = delete;
  TStatusForm& operator=(const TStatusForm&) = delete;

  const std::string& Caption() const { return FCaption; }

  // The caption line (labCaption).
  const std::string& CaptionLine() const { return FCaptionLine; }
  void SetCaptionLine(const std::string& text);
  // The information text (labInfo).
  const std::string& Info() const { return FInfo; }
  void SetInfo(const std::string& text);

  // True when the bar shows a position, false when it runs as a marquee.
  bool ProgressMode() const { return FProgressMode; }
  void SetProgressMode(bool progressMode);
  // The bar runs from 0 to Max (100 at first). A maximum below 0 counts as
  // 0; a position beyond the range is held at its nearer end.
  int Max() const { return FMax; }
  void SetMax(int max);
  int Position() const { return FPosition; }
  void SetPosition(int position);

  bool BackgroundButtonVisible() const { return FBackgroundVisible; }
  bool CancelButtonVisible() const { return FCancelVisible; }
  void SetButtons(bool backgroundVisible, bool cancelVisible);

  // Makes the window visible without waiting.
  void Show();
  // Makes the window invisible; a modal show goes on until it is ended.
  void Hide();
  bool Visible() const { return FVisible; }

  // Shows the window and lets pending window messages and the main thread's
  // work run until a button, Escape, the close box or Close ends the show,
  // or the application is terminated (result 2); the window is then hidden.
  // Returns the modal result. Throws Exception when the window is already
  // being shown modally.
  int ShowModal();
  // True while ShowModal runs.
  bool InModalShow() const { return FInModalShow; }
  // The result that ended the last modal show, or the button pressed last
  // while the window was not shown modally; 0 before that.
  int ModalResult() const { return FModalResult; }

  // Ends a modal show with result 8; otherwise hides the window.
  void Close();

  // Blocks the other visible windows of the application without a loop of
  // its own and shows the window; a second call before unsetModal does
  // nothing.
  void setModal();
  // Lets go of the windows setModal blocked; the window stays visible.
  // Without a setModal before it, or a second time, it does nothing.
  void unsetModal();
  bool ModalMarked() const { return FModalMarked; }

  // The user's actions, as the view reports them. A button that is not
  // shown cannot be pressed: its report is ignored. Outside a modal show a
  // button or the close box hides the window.
  void BackgroundClicked() override;
  void CancelClicked() override;
  void EscapePressed() override;
  void CloseBoxClicked() override;

  static constexpr int kResultBackground = 1;
  static constexpr int kResultCancel = 2;
  static constexpr int kResultClosedByWork = 8;

 private:
  // Ends a modal show with `result`, or hides a window shown without one.
  void EndWith(int result);
  // Tells the view whether the window blocks the others: while a modal show
  // runs or while setModal holds.
  void UpdateViewModal();

  std::unique_ptr<IStatusView> FView;
  std::string FCaption;
  std::string FCaptionLine;
  std::string FInfo;
  bool FProgressMode = true;
  int FMax = 100;
  int FPosition = 0;
  bool FBackgroundVisible = true;
  bool FCancelVisible = true;
  bool FVisible = false;
  bool FInModalShow = false;
  bool FModalMarked = false;
  bool FViewModal = false;
  int FModalResult = 0;
};
