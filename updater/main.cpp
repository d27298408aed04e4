// updater.exe: keeps the client's program folder equal to its master copy
// and starts the client again.
#include <iostream>
#include <memory>

#include "jobs/MainThread.h"
#include "jobs/NServerHandlers.h"
#include "launch/KsParamStr.h"
#include "ui/Application.h"
#include "ui/ApplicationMainThread.h"
#include "ui/ServerErrorPrompts.h"
#include "ui/Status_Helper.h"
#include "ui/TerminalToolkit.h"
#include "ui/Toolkit.h"
#include "updater/Main_Form.h"
#include "updater/ProgramInfo.h"

int main(int argc, char** argv) {
  if (HandleInfoRequest(argc, argv, std::cout)) return 0;
  InitSwitches(argc, argv);
  SetToolkit(MakeDefaultTerminalToolkit());
  SetMainThread(std::make_shared<ApplicationMainThread>());
  InstallStatusForms();
  InstallServerErrorPrompts();
  ServerErrorPrompts prompts = GetServerErrorPrompts();
  // A server that ends the session ends the program: the message loop stops
  // and the main window with it.
  prompts.CloseMainWindow = [] { Application().Terminate(); };
  SetServerErrorPrompts(prompts);
  TNServerErrorHandlers::RegisterStandardHandlers();
  return TMainForm::Start();
}
