// updater.exe: keeps the client's program folder equal to its master copy
// and starts the client again.
#include <memory>

#include "jobs/MainThread.h"
#include "jobs/NServerHandlers.h"
#include "ui/Application.h"
#include "ui/ApplicationMainThread.h"
#include "ui/ServerErrorPrompts.h"
#include "ui/Status_Helper.h"
#include "ui/Toolkit.h"
#include "ui/qt/ToolkitChoice.h"
#include "launch/KsParamStr.h"
#include "updater/Main_Form.h"

int main(int argc, char** argv) {
  InitSwitches(argc, argv);
  SetToolkit(MakeProgramToolkit(argc, argv, "updater.exe"));
  SetMainThread(std::make_shared<ApplicationMainThread>());
  InstallStatusForms();
  InstallServerErrorPrompts();
  ServerErrorPrompts prompts = GetServerErrorPrompts();
  // A server that ends the session ends the program: the message loop stops
  // and the main window with it.
  prompts.CloseMainWindow = [] { Application().Terminate(); };
  SetServerErrorPrompts(prompts);
  TNServerErrorHandlers::RegisterStandardHandlers();
  int code = TMainForm::Start();
  // The windows' toolkit ends here, before the process's static objects.
  SetToolkit(nullptr);
  return code;
}
