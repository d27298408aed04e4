#pragma once

#include <string>
#include <vector>

#include "ui/DialogTypes.h"

// A message dialog as a toolkit sees it: what to show, made by the dialog's
// form class. The sizing to the text, the icon pictures, the sound and the
// folding of the details are the toolkit's; which texts, buttons and results
// there are is decided by the form.
struct TMessageDialogModel {
  std::string caption;
  TMsgDlgType type = mtCustom;  // icon and sound; mtCustom has neither
  std::string message;          // as shown; may be empty
  std::string details;          // the foldable details text; empty when none
  // The details layout: a resizable window with "OK" (modal result 1, the
  // default button) and the fold button on the right of the message; the
  // bottom row is then empty.
  bool detailsLayout = false;
  // The fold button may unfold the details (there is a details text).
  bool showInfoEnabled = false;
  // The bottom row, left to right; empty means the row is hidden.
  std::vector<TDialogButton> buttons;

  // The buttons that may end the dialog: the bottom row, or the "OK" on the
  // right in the details layout.
  std::vector<TDialogButton> Answers() const {
    if (detailsLayout) return {TDialogButton{"OK", mrOk, true, false}};
    return AnswerButtons(buttons);
  }

  bool operator==(const TMessageDialogModel&) const = default;
};

// What the user can do in a message dialog besides pressing a button.
class IMessageDialogPresenter {
 public:
  virtual ~IMessageDialogPresenter() = default;
  virtual const TMessageDialogModel& Model() const = 0;
  // Ctrl+C: the dialog's texts go to the clipboard.
  virtual void CopyClicked() = 0;
};

// A modal message dialog of a toolkit, made for one showing. Main thread.
class IMessageDialogView {
 public:
  virtual ~IMessageDialogView() = default;
  // Shows the dialog and waits until a button, Escape (EscapeDialogAnswer of
  // the bottom row) or the close box (mrCancel) ends it; returns the modal
  // result. A toolkit that cannot ask answers SafeDialogAnswer of the
  // model's Answers() at once.
  virtual int ShowModal() = 0;
};
