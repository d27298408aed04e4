// updater.exe with a kill point: the same program, wired as its entry wires
// it, whose file layer ends the process with SIGKILL at the n-th operation of
// one kind (KS_KILL_POINT="Rename:12"), and optionally makes an earlier
// operation fail (KS_FAIL_POINT="Rename:5"), so that the kill falls into the
// rollback. KS_SIGNAL_POINT="Copy:1" sends the process SIGTERM at that
// operation instead, as the end of the user's session would, and lets the
// operation run. For the tests only; never shipped.
#include <signal.h>
#include <stdlib.h>

#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "jobs/MainThread.h"
#include "jobs/NServerHandlers.h"
#include "launch/KsParamStr.h"
#include "platform/Errors.h"
#include "platform/FileFaultHook.h"
#include "ui/Application.h"
#include "ui/ApplicationMainThread.h"
#include "ui/ServerErrorPrompts.h"
#include "ui/Status_Helper.h"
#include "ui/Toolkit.h"
#include "ui/terminal/TerminalToolkit.h"
#include "updater/Main_Form.h"
#include "updater/ProcessWiring.h"

namespace {

struct Point {
  std::string operation;
  int count = 0;
};

std::optional<Point> ReadPoint(const char* variable) {
  const char* text = getenv(variable);
  if (text == nullptr) return std::nullopt;
  std::string value = text;
  size_t colon = value.find(':');
  if (colon == std::string::npos) return std::nullopt;
  return Point{value.substr(0, colon), std::stoi(value.substr(colon + 1))};
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Point> kill = ReadPoint("KS_KILL_POINT");
  const std::optional<Point> fail = ReadPoint("KS_FAIL_POINT");
  const std::optional<Point> signal = ReadPoint("KS_SIGNAL_POINT");
  std::mutex mutex;
  std::map<std::string, int> counts;
  platform::FileFaultHook hook(
      [&](platform::FileOperation operation, const std::string& path, const std::string&) {
        const std::string name = platform::FileOperationName(operation);
        int count = 0;
        {
          std::lock_guard<std::mutex> lock(mutex);
          count = ++counts[name];
        }
        if (kill && kill->operation == name && kill->count == count) raise(SIGKILL);
        if (signal && signal->operation == name && signal->count == count) raise(SIGTERM);
        if (fail && fail->operation == name && fail->count == count) {
          throw EOSError("injected failure: " + path, 5);
        }
      });

  InitSwitches(argc, argv);
  SetToolkit(MakeDefaultTerminalToolkit());
  WireUpdaterProcess();
  return TMainForm::Start();
}
