#pragma once

#include <string>
#include <vector>

#include "ui/DialogTypes.h"

// The server error dialog as a toolkit sees it, made by its form class
// (TNErrorDlg). The window sizes (the fitted height of the list, the height
// each display state remembers, the centring) are the toolkit's; the texts,
// the buttons and the pages are decided by the form.

// One row of the message list.
struct TErrorDialogRow {
  std::string Msg;
  int Flags = 0;  // bit 0: the error of this row may be ignored (its icon)

  bool operator==(const TErrorDialogRow&) const = default;
};

enum class TErrorDialogPage { Error, Details, Response };

struct TErrorDialogModel {
  std::string caption;
  std::string title;          // the line beside the icon
  bool questionIcon = false;  // the question icon instead of the error icon
  std::vector<TErrorDialogRow> rows;
  std::string altMsg;    // the extended information ("Подробно")
  std::string response;  // the server's answer ("Ответ сервера")
  // Visible buttons on the right, left to right; the last is the cancel
  // button (Escape, close box).
  std::vector<TDialogButton> buttons;
  // The fold button on the left and its caption.
  std::string detailsCaption;
  bool unfolded = false;
  // The pages whose tab headers are shown; none while folded, when only the
  // messages are shown.
  bool errorTab = false;
  bool detailsTab = false;
  bool responseTab = false;
  TErrorDialogPage activePage = TErrorDialogPage::Error;
  // The pages unfolding offers: the extended information when there is
  // some, the server's answer only to a developer and when there is one.
  bool detailsOffered = false;
  bool responseOffered = false;

  bool operator==(const TErrorDialogModel&) const = default;
};

// What the user can do in the dialog besides pressing a button. The
// presenter updates the model and calls the view's Refresh.
class IErrorDialogPresenter {
 public:
  virtual ~IErrorDialogPresenter() = default;
  virtual const TErrorDialogModel& Model() const = 0;
  // The fold button: folds or unfolds the details.
  virtual void DetailsClicked() = 0;
  // Ctrl+C: the messages and the extended information go to the clipboard.
  virtual void CopyClicked() = 0;
};

// The modal server error dialog of a toolkit, made for one showing. Main
// thread.
class IErrorDialogView {
 public:
  virtual ~IErrorDialogView() = default;
  // The model changed: draw it again.
  virtual void Refresh() = 0;
  // Shows the dialog and waits until a button, Escape or the close box ends
  // it (both give mrCancel); returns the modal result. A toolkit that cannot
  // ask answers SafeDialogAnswer of the buttons at once.
  virtual int ShowModal() = 0;
};
