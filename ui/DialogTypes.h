#pragma once

#include <set>
#include <string>
#include <vector>

// The dialog types, button kinds and modal results shared by the program's
// dialogs and the toolkits that draw them, with the platform's numbers.

// The type of a dialog: its icon and sound.
enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// The button kinds of a button set, in the order a row shows them. A scoped
// type, so that a set written in braces never reads as text.
enum class TMsgDlgBtn {
  Yes,
  No,
  OK,
  Cancel,
  Abort,
  Retry,
  Ignore,
  All,
  NoToAll,
  YesToAll,
  Help,
  Close
};
inline constexpr TMsgDlgBtn mbYes = TMsgDlgBtn::Yes;
inline constexpr TMsgDlgBtn mbNo = TMsgDlgBtn::No;
inline constexpr TMsgDlgBtn mbOK = TMsgDlgBtn::OK;
inline constexpr TMsgDlgBtn mbCancel = TMsgDlgBtn::Cancel;
inline constexpr TMsgDlgBtn mbAbort = TMsgDlgBtn::Abort;
inline constexpr TMsgDlgBtn mbRetry = TMsgDlgBtn::Retry;
inline constexpr TMsgDlgBtn mbIgnore = TMsgDlgBtn::Ignore;
inline constexpr TMsgDlgBtn mbAll = TMsgDlgBtn::All;
inline constexpr TMsgDlgBtn mbNoToAll = TMsgDlgBtn::NoToAll;
inline constexpr TMsgDlgBtn mbYesToAll = TMsgDlgBtn::YesToAll;
inline constexpr TMsgDlgBtn mbHelp = TMsgDlgBtn::Help;
inline constexpr TMsgDlgBtn mbClose = TMsgDlgBtn::Close;

// A button set, e.g. {mbYes, mbNo}; iteration follows the order of the kinds.
using TMsgDlgButtons = std::set<TMsgDlgBtn>;

// Modal results. 0 means the dialog is still open.
constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;
constexpr int mrAbort = 3;
constexpr int mrRetry = 4;
constexpr int mrIgnore = 5;
constexpr int mrYes = 6;
constexpr int mrNo = 7;
constexpr int mrClose = 8;
constexpr int mrAll = 12;
constexpr int mrNoToAll = 13;
constexpr int mrYesToAll = 14;

// One button of a dialog as a toolkit draws it. A button whose modal result
// is mrNone does not end the dialog.
struct TDialogButton {
  std::string caption;
  int modalResult = mrNone;
  bool isDefault = false;  // Enter presses it
  bool isCancel = false;   // Escape presses it

  bool operator==(const TDialogButton&) const = default;
};

// The buttons that end the dialog (a modal result other than mrNone), left
// to right.
std::vector<TDialogButton> AnswerButtons(const std::vector<TDialogButton>& buttons);

// The answer Enter gives: the first default button that ends the dialog,
// else the first that does; mrCancel when none does.
int DefaultDialogAnswer(const std::vector<TDialogButton>& buttons);

// What Escape gives: the first cancel button's result, else mrCancel (the
// dialog just closes).
int EscapeDialogAnswer(const std::vector<TDialogButton>& buttons);

// The answer given when nobody can be asked; it never agrees to anything: a
// single button that ends the dialog is pressed (there is no other choice),
// otherwise the dialog is left as Escape leaves it.
int SafeDialogAnswer(const std::vector<TDialogButton>& buttons);
