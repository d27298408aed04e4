/*
 * Keeps the state of a status window and passes each change on to its view. ShowModal runs a
 * message loop that ends when FModalResult becomes nonzero; the view's reports and Close set it
 * from handlers running inside that loop. Whether other windows are blocked follows from two
 * flags, FInModalShow and FModalMarked, which UpdateViewModal combines.
 */
#include "ui/Status_Form.h"

#include <algorithm>

#include "platform/Errors.h"
#include "ui/Application.h"

// The view receives this form before the other fields are initialised, so the starting state is
// pushed to it in the body.
TStatusForm::TStatusForm()
    : FView(GetToolkit()->CreateStatusView(*this)),
      FCaption("Статус"),
      FCaptionLine("Выполнение...") {
  FView->SetCaption(FCaption);
  FView->SetCaptionLine(FCaptionLine);
  FView->SetInfo(FInfo);
  FView->SetProgressMode(FProgressMode);
  FView->SetMax(FMax);
  FView->SetPosition(FPosition);
  FView->SetButtons(FBackgroundVisible, FCancelVisible);
}

// A window that still blocks others would leave them blocked for good.
TStatusForm::~TStatusForm() {
  FModalMarked = false;
  FInModalShow = false;
  UpdateViewModal();
  if (FVisible) FView->Hide();
}

void TStatusForm::SetCaptionLine(const std::string& text) {
  FCaptionLine = text;
  FView->SetCaptionLine(text);
}

void TStatusForm::SetInfo(const std::string& text) {
  FInfo = text;
  FView->SetInfo(text);
}

void TStatusForm::SetProgressMode(bool progressMode) {
  FProgressMode = progressMode;
  FView->SetProgressMode(progressMode);
}

void TStatusForm::SetMax(int max) {
  FMax = std::max(max, 0);
  FView->SetMax(FMax);
  // Lowering the maximum pulls the position along: at position 80, a new maximum of 50 moves it to
  // 50.
  if (FPosition > FMax) SetPosition(FMax);
}

void TStatusForm::SetPosition(int position) {
  FPosition = std::clamp(position, 0, FMax);
  FView->SetPosition(FPosition);
}

void TStatusForm::SetButtons(bool backgroundVisible, bool cancelVisible) {
  FBackgroundVisible = backgroundVisible;
  FCancelVisible = cancelVisible;
  FView->SetButtons(backgroundVisible, cancelVisible);
}

void TStatusForm::Show() {
  FVisible = true;
  FView->Show();
}

void TStatusForm::Hide() {
  if (!FVisible) return;
  FVisible = false;
  FView->Hide();
}

int TStatusForm::ShowModal() {
  if (FInModalShow) throw Exception("Cannot make a visible window modal");
  // Clears the result of an earlier show or click, which would otherwise end the loop at once.
  FModalResult = 0;
  FInModalShow = true;
  Show();
  UpdateViewModal();
  TApplication& application = Application();
  try {
    while (FModalResult == 0) {
      application.ProcessMessages();
      // Checked again before waiting: a handler may just have set the result, and WaitMessage
      // could then sleep with nothing left to wake it.
      if (FModalResult != 0) break;
      // The loop must not outlive the program's message loop.
      if (application.Terminated()) {
        FModalResult = kResultCancel;
        break;
      }
      application.WaitMessage();
    }
  } catch (...) {
    // A handler's exception leaves through the same steps as a normal end, so the other windows do
    // not stay blocked by this show.
    FInModalShow = false;
    UpdateViewModal();
    Hide();
    throw;
  }
  FInModalShow = false;
  UpdateViewModal();
  Hide();
  return FModalResult;
}

void TStatusForm::Close() {
  if (FInModalShow) {
    // Only records the result; the loop in ShowModal sees it, then unblocks and hides.
    FModalResult = kResultClosedByWork;
    return;
  }
  Hide();
}

void TStatusForm::setModal() {
  if (FModalMarked) return;
  FModalMarked = true;
  UpdateViewModal();
  Show();
}

void TStatusForm::unsetModal() {
  if (!FModalMarked) return;
  FModalMarked = false;
  UpdateViewModal();
}

void TStatusForm::BackgroundClicked() {
  if (FBackgroundVisible) EndWith(kResultBackground);
}

void TStatusForm::CancelClicked() {
  if (FCancelVisible) EndWith(kResultCancel);
}

void TStatusForm::EscapePressed() {
  if (FCancelVisible) EndWith(kResultCancel);
}

// Does not depend on FCancelVisible, so the user can end even a window without buttons.
void TStatusForm::CloseBoxClicked() { EndWith(kResultCancel); }

void TStatusForm::EndWith(int result) {
  FModalResult = result;
  if (!FInModalShow) Hide();
}

void TStatusForm::UpdateViewModal() {
  const bool modal = FInModalShow || FModalMarked;
  // The view hears only real changes, because its blocks nest. If setModal still holds when
  // ShowModal ends, the combined value stays true and nothing is released.
  if (modal == FViewModal) return;
  FViewModal = modal;
  FView->SetModal(modal);
}
