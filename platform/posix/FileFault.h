#pragma once

#include <string>

#include "platform/FileFaultHook.h"

// The check every mutating file operation makes before it touches anything.
namespace platform {

// Calls the innermost installed FileFaultHook, if any; its exception passes.
void CallFileFaultHook(FileOperation operation, const std::string& path, const std::string& target);

inline void CheckFileFault(FileOperation operation, const std::string& path,
                           const std::string& target = std::string()) {
  CallFileFaultHook(operation, path, target);
}

}  // namespace platform
