/*
 * Routes the job layer's server error prompts to dialogs by replacing four callbacks in the
 * installed set.
 */
#include "ui/ServerErrorPrompts.h"

#include <string>

#include "jobs/NServerHandlers.h"
#include "jobs/NServerResult.h"
#include "ui/DialogTypes.h"
#include "ui/Msg_Dlg.h"
#include "ui/NErrorDlg_Form.h"
#include "ui/NLib.Dlgs.h"

void InstallServerErrorPrompts() {
  // Starting from the installed set keeps the members that are not assigned below.
  ServerErrorPrompts prompts = GetServerErrorPrompts();
  prompts.ShowServerError = [](INServerError& error) { return TNErrorDlg::ShowDlg(error); };
  // An outcome other than Yes, OK or No leaves this callback as EAbort, not as false.
  prompts.Confirm = [](const std::string& text) { return TDlg::Confirm(text, false); };
  prompts.ShowWarning = [](const std::string& text) {
    TMsgDlg::ShowWarning(nullptr, text, {mbOK});
  };
  prompts.ShowInformation = [](const std::string& text) {
    TMsgDlg::ShowInformation(nullptr, text, TMsgDlgButtons{mbOK});
  };
  SetServerErrorPrompts(std::move(prompts));
}
