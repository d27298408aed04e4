#include "launch/RunLog.h"

#include <mutex>
#include <optional>

#include "common/DateUtils.h"
#include "launch/StartupValues.h"
#include "platform/Clock.h"
#include "platform/DurableFiles.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/KnownFolders.h"

std::string GetLogFolder() {
  return platform::RoamingAppDataFolder() + "/" + StartupValues().ProductCode + "/ClientLog";
}

std::string GetLogFileName() {
  const std::string& prefix = StartupValues().Prefix;
  std::string name = prefix.empty() ? "OrvBoot.log" : "OrvBoot_" + prefix + ".log";
  return GetLogFolder() + "/" + name;
}

void InitLogPath() {
  try {
    platform::CreateDirectories(GetLogFolder());
  } catch (...) {
    // The log is best effort; WriteLog tries again for every line.
  }
}

void RotateLogIfFull(const std::string& file) {
  std::optional<platform::DirectoryEntry> entry = platform::FindFile(file);
  if (!entry || entry->size < kLogRotationSize) return;
  // One older generation is kept; a process that appends meanwhile writes to
  // one file or the other, never loses the name.
  platform::RenameReplace(file, file + ".1");
}

void WriteLog(const std::string& message) {
  try {
    RotateLogIfFull(GetLogFileName());
  } catch (...) {
    // The line still goes to the full file.
  }
  try {
    platform::AppendToFile(GetLogFileName(),
                           FormatDateTimeFixed(platform::Now()) + " " + message + "\r\n");
  } catch (...) {
    // Swallowed by contract: the caller goes on, the line is lost.
  }
}

namespace {

std::string ExceptionLine(const std::exception& error) {
  const auto* systemError = dynamic_cast<const Exception*>(&error);
  return std::string(systemError ? systemError->ClassName() : "Exception") + ": " + error.what();
}

std::mutex gLastLoggedLock;
std::string gLastLogged;

}  // namespace

void LogException(const std::exception& error) {
  std::string line = ExceptionLine(error);
  WriteLog(line);
  std::lock_guard lock(gLastLoggedLock);
  gLastLogged = std::move(line);
}

bool WasLastLoggedException(const std::exception& error) {
  std::string line = ExceptionLine(error);
  std::lock_guard lock(gLastLoggedLock);
  return line == gLastLogged;
}
