// updater.exe: keeps the client's program folder equal to its master copy
// and starts the client again.
#include <iostream>

#include "launch/KsParamStr.h"
#include "ui/TerminalToolkit.h"
#include "ui/Toolkit.h"
#include "updater/Main_Form.h"
#include "updater/ProcessWiring.h"
#include "updater/ProgramInfo.h"

int main(int argc, char** argv) {
  if (HandleInfoRequest(argc, argv, std::cout)) return 0;
  InitSwitches(argc, argv);
  SetToolkit(MakeDefaultTerminalToolkit());
  WireUpdaterProcess();
  return TMainForm::Start();
}
