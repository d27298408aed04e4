#include "updater/ProcessWiring.h"

#include <memory>

#include "jobs/MainThread.h"
#include "jobs/NServerHandlers.h"
#include "jobs/NServerSession.h"
#include "server/NServerMain.h"
#include "ui/Application.h"
#include "ui/ApplicationMainThread.h"
#include "ui/NLib.Dlgs.h"
#include "ui/ServerErrorPrompts.h"
#include "ui/Status_Helper.h"
#include "updater/RunOutcome.h"

void WireSession() {
  SetMainThread(std::make_shared<ApplicationMainThread>());
  SetGlobalNServerSessionProvider([]() -> INServerSession* { return NServer(); });
  TNServer::SetConfirmProc([](const std::string& text) { return TDlg::Confirm(text, false); });
}

void WireUpdaterProcess() {
  WireSession();
  InstallStatusForms();
  InstallServerErrorPrompts();
  ServerErrorPrompts prompts = GetServerErrorPrompts();
  // A server that ends the session closes the main window, which ends the
  // program. An unattended update has no main window: the run then ends with
  // the silent abort, as a failed run, and the client comes back.
  prompts.CloseMainWindow = [] {
    if (Application().MainWindowCount() > 0) {
      Application().Terminate();
    } else {
      NoteRunFailure();
    }
  };
  SetServerErrorPrompts(prompts);
  TNServerErrorHandlers::RegisterStandardHandlers();
}
