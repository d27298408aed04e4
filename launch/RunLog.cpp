#include "launch/RunLog.h"

#include "common/DateUtils.h"
#include "platform/Clock.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/KnownFolders.h"
#include "launch/StartupValues.h"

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

void WriteLog(const std::string& message) {
  try {
    platform::AppendToFile(GetLogFileName(),
                           FormatDateTimeFixed(platform::Now()) + " " + message + "\r\n");
  } catch (...) {
    // Swallowed by contract: the caller goes on, the line is lost.
  }
}

void LogException(const std::exception& error) {
  const auto* systemError = dynamic_cast<const Exception*>(&error);
  WriteLog(std::string(systemError ? systemError->ClassName() : "Exception") + ": " + error.what());
}
