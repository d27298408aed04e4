/*
 * Turns a message type, text, details and button set into the model a toolkit draws, then shows it
 * modally and returns the result. The static Show calls all end in ShowDlg, which fills a dialog
 * on the stack and runs Init before ShowModal, because the view reads the model through the
 * presenter it is given. The setters do not touch the model, so a change made after Init is not
 * shown until Init runs again.
 */
#include "ui/Msg_Dlg.h"

#include <string_view>

#include "common/TextUtils.h"
#include "common/XmlHelpers.h"
#include "jobs/NError.h"
#include "platform/Errors.h"
#include "ui/Application.h"
#include "ui/Toolkit.h"

namespace {

// The caption of the OK button of the bottom row starts with a Cyrillic "О".
constexpr char kBottomRowOk[] = "\u041EK";

// Errors of the COM layer carry this class name; that layer sits above this
// one, so the error is known by its name.
constexpr std::string_view kOleErrorClass = "EOleError";

}  // namespace

// An error takes this layout even without details and whatever its button set, and Init then
// leaves the bottom row empty.
bool TMsgDlg::IsDetailsLayout() const {
  return FDlgType == mtError || (!FInfo.empty() && FBtns.empty());
}

// Ends the trimmed text with a full stop unless it already ends in a full stop, an exclamation
// mark or a question mark: "Done" becomes "Done.". An empty message becomes "Ошибка." for an error
// and stays empty for other types; that early return also keeps back() from being called on an
// empty string.
std::string TMsgDlg::ShownMessage() const {
  std::string message = Trim(FMsg);
  if (message.empty()) {
    if (FDlgType != mtError) return message;
    message = "Ошибка";
  }
  const char last = message.back();
  if (last != '.' && last != '!' && last != '?') message += '.';
  return message;
}

std::vector<TDialogButton> TMsgDlg::BottomRow() const {
  std::vector<TDialogButton> row;
  // EscapeDialogAnswer takes the first cancel button, and No and Cancel come before Abort in the
  // set, so they give up the flag when Abort is present. Escape gives mrAbort (3) for {mbNo,
  // mbAbort} and mrCancel (2) for {mbYes, mbNo}.
  const bool abortInSet = FBtns.count(mbAbort) != 0;
  for (TMsgDlgBtn kind : FBtns) {
    switch (kind) {
      case TMsgDlgBtn::Yes:
        row.push_back({"Да", mrYes, true, false});
        break;
      // Gives mrCancel, as the Cancel button and the close box do, so callers cannot tell these
      // apart and should not wait for mrNo.
      case TMsgDlgBtn::No:
        row.push_back({"Нет", mrCancel, false, !abortInSet});
        break;
      case TMsgDlgBtn::OK:
        row.push_back({kBottomRowOk, mrOk, true, false});
        break;
      case TMsgDlgBtn::Cancel:
        row.push_back({"Нет", mrCancel, false, !abortInSet});
        break;
      case TMsgDlgBtn::Abort:
        row.push_back({"Отмена", mrAbort, false, true});
        break;
      case TMsgDlgBtn::Retry:
        row.push_back({"Повторить", mrRetry, false, false});
        break;
      case TMsgDlgBtn::Ignore:
        row.push_back({"Игнорировать", mrIgnore, false, false});
        break;
      case TMsgDlgBtn::All:
        row.push_back({"Все", mrAll, false, false});
        break;
      case TMsgDlgBtn::NoToAll:
        row.push_back({"Нет для всех", mrNoToAll, false, false});
        break;
      case TMsgDlgBtn::YesToAll:
        row.push_back({"Да для всех", mrYesToAll, false, false});
        break;
      case TMsgDlgBtn::Help:
        // No caller asks for help; the button is there and does nothing.
        row.push_back({"", mrNone, false, false});
        break;
      case TMsgDlgBtn::Close:
        row.push_back({"Закрыть", mrClose, false, false});
        break;
    }
  }
  return row;
}

bool TMsgDlg::Init() {
  FModel = TMessageDialogModel();
  FModel.caption = Application().Title();
  FModel.type = FDlgType;
  FModel.detailsLayout = IsDetailsLayout();
  FModel.message = ShownMessage();
  FModel.details = FInfo;
  FModel.showInfoEnabled = !FInfo.empty();
  if (!FModel.detailsLayout) FModel.buttons = BottomRow();
  return true;
}

// The created view is held by a temporary that lasts until the end of the statement, so it
// outlives the modal wait.
int TMsgDlg::ShowModal() { return GetToolkit()->CreateMessageDialogView(*this)->ShowModal(); }

void TMsgDlg::CopyClicked() { GetToolkit()->SetClipboardText(CopyText()); }

// Uses the text as it was set, without the full stop ShownMessage adds. Trimming also removes the
// CR LF when either part is empty.
std::string TMsgDlg::CopyText() const { return Trim(FMsg + "\r\n" + FInfo); }

int TMsgDlg::ShowDlg(TMsgDlgType ADlgType, const void* /*Sender*/, const std::string& AMsg,
                     const std::string& AInfo, const TMsgDlgButtons& AButtons) {
  TMsgDlg dialog;
  dialog.SetDlgType(ADlgType);
  dialog.SetInfo(AInfo);
  dialog.SetDlgMessage(AMsg);
  dialog.SetDlgBtns(AButtons);
  if (!dialog.Init()) return mrNone;
  return dialog.ShowModal();
}

int TMsgDlg::ShowConfirmation(const void* Sender, const std::string& Msg,
                              const TMsgDlgButtons& Buttons) {
  return ShowDlg(mtConfirmation, Sender, Msg, "", Buttons);
}

int TMsgDlg::ShowInformation(const void* Sender, const std::string& Msg,
                             const TMsgDlgButtons& Buttons) {
  return ShowDlg(mtInformation, Sender, Msg, "", Buttons);
}

int TMsgDlg::ShowInformation(const void* Sender, const std::string& Msg, const std::string& AInfo) {
  return ShowDlg(mtInformation, Sender, Msg, AInfo, {});
}

int TMsgDlg::ShowWarning(const void* Sender, const std::string& Msg,
                         const TMsgDlgButtons& Buttons) {
  return ShowDlg(mtWarning, Sender, Msg, "", Buttons);
}

// The class name is tested before the ENError cast. A COM error whose text does not parse as XML
// keeps that text as its message, with no details. The empty button set is enough because mtError
// brings its own "OK".
int TMsgDlg::ShowException(const void* Sender, const std::exception& E) {
  std::string message = E.what();
  std::string details;
  const auto* error = dynamic_cast<const Exception*>(&E);
  const auto* nerror = dynamic_cast<const ENError*>(&E);
  if (error && error->ClassName() == kOleErrorClass) {
    const XmlNode root = LoadXMLElement(message, /*raiseOnError=*/false);
    if (!root.IsNull()) {
      message = GetTagCDataText(root, "MESSAGE");
      details = GetTagCDataText(root, "ALTERMSG");
    }
  } else if (nerror) {
    message = nerror->Msg();
    details = nerror->Info();
  }
  return ShowDlg(mtError, Sender, NormalizeLineBreaks(message), NormalizeLineBreaks(details), {});
}
