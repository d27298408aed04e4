// updater.exe: keeps the client's program folder equal to its master copy
// and starts the client again.
#include <iostream>

#include "engine/SignedRelease.h"
#include "launch/KsParamStr.h"
#include "ui/Toolkit.h"
#include "ui/qt/ToolkitChoice.h"
#include "updater/Main_Form.h"
#include "updater/ProcessWiring.h"
#include "updater/ProgramInfo.h"

int main(int argc, char** argv) {
  if (HandleInfoRequest(argc, argv, std::cout)) return 0;
  InitSwitches(argc, argv);
  SetToolkit(MakeProgramToolkit(argc, argv, "updater.exe"));
  WireUpdaterProcess();
  TSignedRelease::InstallLibraryCheck();
  int code = TMainForm::Start();
  // The windows' toolkit ends here, before the process's static objects.
  SetToolkit(nullptr);
  return code;
}
