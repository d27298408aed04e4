#pragma once

#include <string>

// Files and folders. Paths here are native ('/'-separated).
// Every failure throws EOSError with the OS's text and the path.
namespace platform {

// Creates the folder and every missing parent. Existing folders are fine.
void CreateDirectories(const std::string& path);

// Appends bytes to a file, creating it when missing; never truncates.
void AppendToFile(const std::string& path, const std::string& bytes);

}  // namespace platform
