/*
 * Builds a message dialog model from a message, a type and a button set, runs it modally through
 * the current toolkit, and turns the result into an int, a bool or an EAbort. The plain MsgBox is
 * the one place that shows a dialog: the questions call it directly, and the notices reach it
 * through Notice. Overloads with Args only format the text and pass it on. Nothing is kept between
 * calls, since each dialog lives on the stack of its MsgBox call.
 */
#include "ui/NLib.Dlgs.h"

#include "platform/Errors.h"
#include "ui/Application.h"
#include "ui/MessageDialogView.h"
#include "ui/Toolkit.h"

namespace {

std::string StandardCaption(TMsgDlgType type) {
  switch (type) {
    case mtWarning:
      return "Предупреждение";
    case mtError:
      return "Ошибка";
    case mtInformation:
      return "Информация";
    case mtConfirmation:
      return "Подтверждение";
    case mtCustom:
      break;
  }
  // Only mtCustom, or a value outside the enum, gets here.
  return Application().Title();
}

TDialogButton StandardButton(TMsgDlgBtn kind) {
  switch (kind) {
    case TMsgDlgBtn::Yes:
      return {"Да", mrYes};
    case TMsgDlgBtn::No:
      return {"Нет", mrNo};
    case TMsgDlgBtn::OK:
      return {"OK", mrOk};
    case TMsgDlgBtn::Cancel:
      return {"Отмена", mrCancel};
    case TMsgDlgBtn::Abort:
      return {"Прервать", mrAbort};
    case TMsgDlgBtn::Retry:
      return {"Повторить", mrRetry};
    case TMsgDlgBtn::Ignore:
      return {"Пропустить", mrIgnore};
    case TMsgDlgBtn::All:
      return {"Все", mrAll};
    case TMsgDlgBtn::NoToAll:
      return {"Нет для всех", mrNoToAll};
    case TMsgDlgBtn::YesToAll:
      return {"Да для всех", mrYesToAll};
    case TMsgDlgBtn::Help:
      // Help carries mrNone, as the fallback below does, so the result alone does not identify it.
      return {"Справка", mrNone};
    case TMsgDlgBtn::Close:
      return {"Закрыть", mrClose};
  }
  return {"", mrNone};
}

// The standard dialog as its form: the model, and Ctrl+C copies the message.
class TStandardDialog : public IMessageDialogPresenter {
 public:
  TStandardDialog(const std::string& message, TMsgDlgType type, TMsgDlgButtons buttons) {
    // The set is taken by value so that it can be filled in here. This has to come before the
    // choices below, which look up what the set contains.
    if (buttons.empty()) {
      buttons = type == mtConfirmation ? TMsgDlgButtons{mbYes, mbNo} : TMsgDlgButtons{mbOK};
    }
    // Enter: OK, else Yes, else Retry; Escape: Cancel, else No, else OK.
    const TMsgDlgBtn defaultKind = buttons.count(mbOK)    ? mbOK
                                   : buttons.count(mbYes) ? mbYes
                                                          : mbRetry;
    // For {mbYes, mbNo, mbCancel} the default is Yes and the cancel button is Cancel; for {mbYes,
    // mbNo} they are Yes and No; a lone OK is both.
    const TMsgDlgBtn cancelKind = buttons.count(mbCancel) ? mbCancel
                                  : buttons.count(mbNo)   ? mbNo
                                                          : mbOK;
    FModel.caption = StandardCaption(type);
    FModel.type = type;
    FModel.message = message;
    for (TMsgDlgBtn kind : buttons) {
      TDialogButton button = StandardButton(kind);
      button.isDefault = kind == defaultKind;
      button.isCancel = kind == cancelKind;
      FModel.buttons.push_back(button);
    }
  }

  const TMessageDialogModel& Model() const override { return FModel; }
  void CopyClicked() override { GetToolkit()->SetClipboardText(FModel.message); }

 private:
  TMessageDialogModel FModel;
};

}  // namespace

int TDlg::MsgBox(const std::string& AMsg, TMsgDlgType ADlgType, const TMsgDlgButtons& AButtons) {
  TStandardDialog dialog(AMsg, ADlgType, AButtons);
  // The dialog is a local that lives until ShowModal returns, so the view can read its model and
  // call CopyClicked throughout the show.
  return GetToolkit()->CreateMessageDialogView(dialog)->ShowModal();
}

int TDlg::MsgBox(const std::string& AMsg, fmt::format_args Args, TMsgDlgType ADlgType,
                 const TMsgDlgButtons& AButtons) {
  // A malformed format string makes fmt throw before a dialog appears. The plain form never
  // formats, so text with literal braces belongs there.
  return MsgBox(fmt::vformat(AMsg, Args), ADlgType, AButtons);
}

int TDlg::YesNoCancel(const std::string& AMsg) {
  return MsgBox(AMsg, mtConfirmation, {mbYes, mbNo, mbCancel});
}

int TDlg::YesNoCancel(const std::string& AMsg, fmt::format_args Args) {
  return YesNoCancel(fmt::vformat(AMsg, Args));
}

bool TDlg::Confirm(const std::string& AMsg, bool ACancelBtn) {
  const TMsgDlgButtons buttons =
      ACancelBtn ? TMsgDlgButtons{mbYes, mbNo, mbCancel} : TMsgDlgButtons{mbYes, mbNo};
  switch (MsgBox(AMsg, mtConfirmation, buttons)) {
    case mrYes:
    case mrOk:
      return true;
    case mrNo:
      return false;
    // Any other result, mrCancel included, unwinds the caller instead of returning, so it cannot
    // be mistaken for a No.
    default:
      throw EAbort();
  }
}

bool TDlg::Confirm(const std::string& AMsg, fmt::format_args Args, bool ACancelBtn) {
  return Confirm(fmt::vformat(AMsg, Args), ACancelBtn);
}

void TDlg::Notice(const std::string& AMsg, TMsgDlgType ADlgType, bool AbortMode) {
  MsgBox(AMsg, ADlgType, {mbOK});
  // Thrown only once the dialog has closed, so the user sees the message before the operation
  // unwinds. The result is ignored because OK is the only button.
  if (AbortMode) throw EAbort();
}

void TDlg::Info(const std::string& AMsg, bool AbortMode) { Notice(AMsg, mtInformation, AbortMode); }

void TDlg::Info(const std::string& AMsg, fmt::format_args Args, bool AbortMode) {
  Notice(fmt::vformat(AMsg, Args), mtInformation, AbortMode);
}

void TDlg::Warn(const std::string& AMsg, bool AbortMode) { Notice(AMsg, mtWarning, AbortMode); }

void TDlg::Warn(const std::string& AMsg, fmt::format_args Args, bool AbortMode) {
  Notice(fmt::vformat(AMsg, Args), mtWarning, AbortMode);
}

void TDlg::Error(const std::string& AMsg, bool AbortMode) { Notice(AMsg, mtError, AbortMode); }

void TDlg::Error(const std::string& AMsg, fmt::format_args Args, bool AbortMode) {
  Notice(fmt::vformat(AMsg, Args), mtError, AbortMode);
}
