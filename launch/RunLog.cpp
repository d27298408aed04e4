#include "launch/RunLog.h"

#include <fmt/format.h>

#include <mutex>
#include <optional>

#include "common/DateUtils.h"
#include "launch/StartupValues.h"
#include "platform/Clock.h"
#include "platform/DurableFiles.h"
#include "platform/Errors.h"
#include "platform/FileChanges.h"
#include "platform/FileQueries.h"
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

std::string EscapeLogText(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (byte < 0x20 || byte == 0x7F) {
      line += fmt::format("\\x{:02X}", byte);
    } else if (c1) {
      line += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[++i]));
    } else {
      line += text[i];
    }
  }
  return line;
}

namespace {

void AppendLogLine(const std::string& message) {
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

}  // namespace

void WriteLog(std::string_view message) { AppendLogLine(EscapeLogText(message)); }

void WriteLog(std::string_view systemText, std::string_view text) {
  AppendLogLine(std::string(systemText) + EscapeLogText(text));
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
