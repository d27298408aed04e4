/*
 * Chooses the toolkit in two steps, a cheap look at the environment and then a trial start of Qt
 * in a child process, so this process sets Qt up only after the trial has succeeded.
 */
#include "ui/qt/ToolkitChoice.h"

#include <cstdlib>
#include <iostream>

#include "ui/qt/QtToolkit.h"
#include "ui/terminal/TerminalToolkit.h"

namespace {

// A variable set to an empty text counts as not set.
bool Named(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

}  // namespace

std::shared_ptr<IToolkit> MakeProgramToolkit(int& argc, char** argv,
                                             const std::string& programName) {
  if (Named("DISPLAY") || Named("WAYLAND_DISPLAY") || Named("QT_QPA_PLATFORM")) {
    if (QtDisplayAvailable(argc, argv)) return std::make_shared<QtToolkit>(argc, argv);
    std::cerr << programName << ": the display cannot be opened; using the terminal" << std::endl;
  }
  return MakeDefaultTerminalToolkit();
}
