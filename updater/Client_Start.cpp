/*
 * Prepares the start of a client or updater and handles the end of the session. ClientStart fills
 * the shared StartupValues step by step, from the connection file to the registry root and the
 * instance name, and later steps read what earlier ones stored. It then installs the shutdown
 * signal, which the idle hook polls through HandleShutdownRequest. Named mutexes tell whether an
 * updater or another instance is running.
 */
#include "updater/Client_Start.h"

#include <fmt/format.h>

#include <memory>

#include "common/FileMask.h"
#include "common/FileVersionInfo.h"
#include "common/TextUtils.h"
#include "launch/KsParamStr.h"
#include "launch/RunLog.h"
#include "launch/StartupValues.h"
#include "platform/FilePaths.h"
#include "platform/FileQueries.h"
#include "platform/KnownFolders.h"
#include "platform/NameResolution.h"
#include "platform/NamedMutex.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/ShutdownSignal.h"
#include "server/ClientIniParams.h"
#include "server/KsComObj.h"
#include "settings/Updater_Params.h"
#include "ui/Application.h"

namespace {

constexpr const char* kUpdaterMutexName = "Tarnel Soft Mutex: updater";
constexpr const char* kInstancePrefix = "Tarnel Soft Mutex: ";
constexpr const char* kRegistryBase = "\\Software\\Tarnel\\";

// Holds the updater's lock from LockUpdater until UnlockUpdater resets it.
std::unique_ptr<platform::NamedMutex> gUpdaterMutex;

// The registry keeps paths without the leading backslash of the root.
std::string KeyPath(const std::string& root) {
  // Leading backslashes go and the trailing one stays: "\Software\X\" becomes "Software\X\". A
  // root of backslashes alone gives an empty path.
  size_t begin = root.find_first_not_of('\\');
  return begin == std::string::npos ? std::string() : root.substr(begin);
}

bool RootExists(const std::string& root) {
  return platform::RegistryKeyExists(platform::RegistryHive::CurrentUser, KeyPath(root));
}

// Items of a ';'-delimited list: double quotes group (a doubled quote is one
// quote); outside quotes, blanks and control characters separate too.
std::vector<std::string> SplitLibPath(const std::string& text) {
  std::vector<std::string> items;
  std::string item;
  // Marks an item as begun even when it has no characters, so a quoted "" yields an empty item
  // while ";;" yields none.
  bool inQuotes = false, pending = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inQuotes) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          item += '"';
          ++i;
        } else {
          inQuotes = false;
        }
      } else {
        item += c;
      }
    } else if (c == '"') {
      // Quotes may open inside an item: a"b c"d gives the single item ab cd.
      inQuotes = pending = true;
    } else if (c == ';' || static_cast<unsigned char>(c) <= ' ') {
      if (pending || !item.empty()) items.push_back(item);
      item.clear();
      pending = false;
    } else {
      item += c;
      pending = true;
    }
  }
  // The last item has no separator after it; an unclosed quote also ends here, with the rest of
  // the text as its item.
  if (pending || !item.empty()) items.push_back(item);
  return items;
}

void AddMatching(const std::string& folder, const std::string& mask,
                 std::vector<std::string>& files) {
  std::string pattern = platform::ToNativePath(mask);
  std::string directory = folder;
  std::string namePattern = pattern;
  size_t slash = pattern.rfind('/');
  if (slash != std::string::npos) {
    // The slash is kept for an absolute path, so that "/x.ocx" looks in "/" and not in an empty
    // name.
    directory = pattern.front() == '/' ? pattern.substr(0, slash + 1)
                                       : platform::JoinPath(folder, pattern.substr(0, slash));
    namePattern = pattern.substr(slash + 1);
  }
  if (!platform::DirectoryExists(directory)) return;
  for (const auto& entry : platform::ListDirectory(directory)) {
    if (!entry.isDirectory && MatchesMask(entry.name, namePattern)) {
      files.push_back(platform::JoinPath(directory, entry.name));
    }
  }
}

}  // namespace

// The underscore appears only between two non-empty parts, so a single part is returned unchanged.
std::string JoinSuffix(const std::string& a, const std::string& b) {
  if (b.empty()) return a;
  if (a.empty()) return b;
  return a + "_" + b;
}

// The result ends with a backslash in each case. Below the product's key, version 3.5 with suffix
// X gives "3.5_X\", without a suffix "3.5\", and without a version "_X\" or nothing.
std::string BuildRegistryRoot(const std::string& suffix, bool hasVersion, unsigned major,
                              unsigned minor) {
  std::string root = std::string(kRegistryBase) + StartupValues().ProductCode + "\\";
  if (!hasVersion) return suffix.empty() ? root : root + "_" + suffix + "\\";
  root += fmt::format("{}.{}", major, minor);
  if (!suffix.empty()) root += "_" + suffix;
  return root + "\\";
}

// Needs ProductCode to be set already, since the registry root is built from it. On the first run
// of a new minor version the settings of a recent one are copied to the new root.
void InitVars(const std::string& clientExe) {
  TStartupValues& values = StartupValues();
  values.Prefix = GetSwitchValue("/PREFIX", "");
  values.RegistrySuffix = JoinSuffix(values.Prefix, GetSwitchValue("/REGNAME", ""));

  TVSFixedFileInfo fixed;
  // The client's file may be spelled in any letter case in the folder.
  TFileVersionInfo version(
      clientExe.empty() ? clientExe : platform::ResolvePath(platform::ExpandFileName(clientExe)));
  // Without a client file or its version data the root has no version, and nothing is copied.
  if (clientExe.empty() || !version.GetFixedInfo(fixed)) {
    values.RegistryRoot = BuildRegistryRoot(values.RegistrySuffix, false, 0, 0);
    return;
  }
  // The high word is the major number and the low word the minor: 0x00030005 is 3.5.
  unsigned major = fixed.dwFileVersionMS >> 16;
  unsigned minor = fixed.dwFileVersionMS & 0xFFFF;
  values.RegistryRoot = BuildRegistryRoot(values.RegistrySuffix, true, major, minor);

  // An existing root is left as it is, so the user's current settings are not overwritten. Minor 0
  // has no predecessor, and subtracting from it would wrap around.
  if (RootExists(values.RegistryRoot) || minor == 0) return;
  std::string candidate = BuildRegistryRoot(values.RegistrySuffix, true, major, minor - 1);
  // For 3.5 this tries 3.4, then 3.3; for 3.1 only 3.0, as minor - 2 would wrap.
  if (!RootExists(candidate) && minor > 1) {
    candidate = BuildRegistryRoot(values.RegistrySuffix, true, major, minor - 2);
  }
  if (RootExists(candidate)) {
    platform::RegistryCopyTree(platform::RegistryHive::CurrentUser, KeyPath(candidate),
                               platform::RegistryHive::CurrentUser, KeyPath(values.RegistryRoot));
  }
}

bool LockUpdater() {
  gUpdaterMutex = platform::NamedMutex::TryAcquire(kUpdaterMutexName);
  return gUpdaterMutex != nullptr;
}

void UnlockUpdater() { gUpdaterMutex.reset(); }

bool IsUpdaterRunning() { return platform::NamedMutexExists(kUpdaterMutexName); }

// Reads Prefix, so InitVars must run first. Windows treats a backslash in a mutex name as a
// namespace separator, hence the replacement.
std::string GetInstanceName() {
  std::string tail = StartupValues().ProductCode + "_" + StartupValues().Prefix;
  for (char& c : tail) {
    if (c == '\\') c = '_';
  }
  return kInstancePrefix + tail;
}

bool IsAnotherInstance() {
  // The switch allows a second instance by skipping the check; otherwise the name is only looked
  // up, not taken.
  if (HasSwitch("/INSTANCE")) return false;
  return platform::NamedMutexExists(GetInstanceName());
}

std::vector<std::string> LibraryFilesToRegister(const std::string& folder,
                                                const std::string& libPath) {
  std::vector<std::string> items = SplitLibPath(Trim(libPath));
  // A list without items, such as an empty text or ";", means the .ocx files of the folder itself.
  if (items.empty()) items.push_back("*.ocx");
  std::vector<std::string> files;
  for (const std::string& item : items) AddMatching(folder, item, files);
  return files;
}

void RegisterLibraries() {
  const std::string& iniFile = StartupValues().ConnectionIniFile;
  std::string libPath;
  // Without the connection file the path stays empty, which selects the default mask.
  if (platform::FileExists(iniFile)) libPath = GetClientIniParam("LibPath");
  for (const std::string& file : LibraryFilesToRegister(platform::ProgramFolder(), libPath)) {
    RegisterLibrary(file);
  }
}

namespace {

// Remembers the end of the session after the request itself has been cleared.
bool gSessionEnded = false;

}  // namespace

bool HandleShutdownRequest() {
  if (!platform::ShutdownSignal::Requested()) return false;
  // Cleared and noted before the hook runs: if the hook lets events run, the idle hook finds no
  // request and does not start the shutdown again, and SessionEnding already answers true.
  platform::ShutdownSignal::Clear();
  gSessionEnded = true;
  WriteLog("System shutdown signal received.");
  // The hook is optional; calling an empty std::function would throw.
  if (StartupValues().ShutdownHook) StartupValues().ShutdownHook();
  WriteLog(StartupValues().ProductCode + " Client " + TFileVersionInfo::GetExeVerStr(true) +
           " successfully quitted.");
  Application().Terminate();
  return true;
}

// The request is checked first, so a shutdown not yet seen by the idle hook is handled here at
// once; later calls answer from the flag.
bool SessionEnding() { return HandleShutdownRequest() || gSessionEnded; }

void ClientStart(const std::string& clientExe, std::function<void()> shutdownHook) {
  TStartupValues& values = StartupValues();
  values.ShutdownHook = std::move(shutdownHook);
  // The folder and the name are joined without a separator, so the folder has to end with one.
  values.ConnectionIniFile = HasSwitch("/INI")
                                 ? GetSwitchValue("/INI", "")
                                 : platform::ProgramFolder() + values.ConnectionIniName;
  // The updater skips the registration; the name is compared in lower case, so "Updater.exe"
  // matches too.
  if (LowerCaseAscii(platform::ExtractFileName(platform::ExecutablePath())) != "updater.exe") {
    RegisterLibraries();
  }
  InitVars(clientExe);
  // Follows InitVars, which sets the prefix that is part of the name.
  values.InstanceName = GetInstanceName();
  platform::ShutdownSignal::Install();
  Application().SetIdleHook([] { HandleShutdownRequest(); });
  TUpdaterParams::Init();
}
