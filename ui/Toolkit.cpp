/*
 * Keeps the process-wide toolkit pointer behind a mutex and hands out shared copies, so a caller's
 * toolkit stays alive even after SetToolkit replaces or removes it.
 */
#include "ui/Toolkit.h"

#include <mutex>
#include <stdexcept>

namespace {

std::mutex toolkitMutex;
std::shared_ptr<IToolkit> toolkitInUse;

}  // namespace

void SetToolkit(std::shared_ptr<IToolkit> toolkit) {
  std::lock_guard lock(toolkitMutex);
  toolkitInUse = std::move(toolkit);
}

std::shared_ptr<IToolkit> GetToolkit() {
  std::shared_ptr<IToolkit> toolkit = FindToolkit();
  if (!toolkit) throw std::logic_error("no user-interface toolkit is installed");
  return toolkit;
}

std::shared_ptr<IToolkit> FindToolkit() {
  std::lock_guard lock(toolkitMutex);
  return toolkitInUse;
}
