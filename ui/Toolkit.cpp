#include "ui/Toolkit.h"

#include <iostream>
#include <mutex>

#include "ui/TerminalToolkit.h"

namespace {

std::mutex toolkitMutex;
std::shared_ptr<IToolkit> toolkitInUse;

// Without a toolkit chosen by the program, windows go to stderr and every
// question gets its safe answer, so nothing ever waits for a user.
std::shared_ptr<IToolkit> MakeDefaultToolkit() {
  return std::make_shared<TerminalToolkit>(TerminalStreams{&std::cin, /*inputIsTerminal=*/false,
                                                           &std::cerr,
                                                           /*errorsAreTerminal=*/false});
}

}  // namespace

void SetToolkit(std::shared_ptr<IToolkit> toolkit) {
  std::lock_guard lock(toolkitMutex);
  toolkitInUse = std::move(toolkit);
}

std::shared_ptr<IToolkit> GetToolkit() {
  std::lock_guard lock(toolkitMutex);
  if (!toolkitInUse) toolkitInUse = MakeDefaultToolkit();
  return toolkitInUse;
}
