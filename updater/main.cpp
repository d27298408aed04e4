// updater.exe: keeps the client's program folder equal to its master copy
// and starts the client again.
#include "launch/KsParamStr.h"
#include "ui/TerminalToolkit.h"
#include "ui/Toolkit.h"
#include "updater/Main_Form.h"
#include "updater/ProcessWiring.h"

int main(int argc, char** argv) {
  InitSwitches(argc, argv);
  SetToolkit(MakeDefaultTerminalToolkit());
  WireUpdaterProcess();
  return TMainForm::Start();
}
