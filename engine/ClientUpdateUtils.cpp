#include "engine/ClientUpdateUtils.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "common/IniFile.h"
#include "common/TextUtils.h"
#include "common/XmlHelpers.h"
#include "common/protocol/ResourceDescription.h"
#include "engine/ClientUpdateClasses.h"
#include "engine/UpdaterTransaction.h"
#include "jobs/NError.h"
#include "jobs/NServerExec.h"
#include "jobs/NServerHandlers.h"
#include "launch/KsParamStr.h"
#include "launch/RunLog.h"
#include "launch/StartupValues.h"
#include "platform/Clock.h"
#include "platform/DurableFiles.h"
#include "platform/Errors.h"
#include "platform/FileChanges.h"
#include "platform/FileCopy.h"
#include "platform/FilePaths.h"
#include "platform/FileQueries.h"
#include "platform/InterruptSignal.h"
#include "platform/KnownFolders.h"
#include "platform/LinkSafety.h"
#include "platform/NameResolution.h"
#include "platform/Process.h"
#include "platform/ShutdownSignal.h"
#include "platform/Unicode.h"
#include "server/NServerMain.h"
#include "settings/Updater_Params.h"
#include "ui/Application.h"
#include "ui/CursorScope.h"

namespace {

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// The items of a delimited list: `delimiter` separates items, and so do
// spaces and control characters outside double quotes. A quoted item ends at
// its closing quote; a doubled quote inside stands for one quote. A delimiter
// at the very end adds an empty item.
std::vector<std::string> SplitDelimitedText(const std::string& text, char delimiter) {
  std::vector<std::string> items;
  size_t p = 0;
  const size_t n = text.size();
  while (p < n && IsBlank(text[p])) ++p;
  while (p < n) {
    std::string item;
    if (text[p] == '"') {
      ++p;
      while (p < n) {
        if (text[p] == '"') {
          if (p + 1 < n && text[p + 1] == '"') {
            item += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += text[p++];
      }
    } else {
      size_t start = p;
      while (p < n && !IsBlank(text[p]) && text[p] != delimiter) ++p;
      item = text.substr(start, p - start);
    }
    items.push_back(std::move(item));
    while (p < n && IsBlank(text[p])) ++p;
    if (p < n && text[p] == delimiter) {
      if (p + 1 == n) items.emplace_back();
      do {
        ++p;
      } while (p < n && IsBlank(text[p]));
    }
  }
  return items;
}

// Every pair of backslashes made one, left to right.
std::string CollapseDoubledBackslashes(const std::string& path) {
  std::string result;
  result.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    result += path[i];
    if (path[i] == '\\' && i + 1 < path.size() && path[i + 1] == '\\') ++i;
  }
  return result;
}

// Logs `message` and raises it as the system's own error.
[[noreturn]] void LogAndRaise(const std::string& message) {
  WriteLog(message);
  throw ENError(message, -1);
}

// A link where a client file or its set-aside copy should be is never acted
// through: renaming is harmless, but a later change of mode or content would
// reach what it points to.
void RefuseSymbolicLink(const std::string& path) {
  if (platform::IsSymbolicLink(path)) LogAndRaise("Символическая ссылка вместо файла: " + path);
}

}  // namespace

// -------------------------------------------------------------- construction

TUpdateEngine::TUpdateEngine() : FExePath(GetExePath()) {
  // A program that has not loaded the updater's settings (a client checking
  // for updates) works with the built-in description.
  LoadResData(UpdaterParams ? UpdaterParams->ResData()
                            : TUpdaterParams::DefaultResData(StartupValues().ClientExe));
}

TUpdateEngine::TUpdateEngine(const std::string& exePath, const std::string& resDataText,
                             const TEngineOptions& options)
    : FExePath(platform::IncludeTrailingPathDelimiter(exePath)), FOptions(options) {
  LoadResData(resDataText);
}

void TUpdateEngine::LoadResData(const std::string& resDataText) {
  FResData = LoadXMLRoot(resDataText);
  // A text with trailing garbage after its root still has a root; the strict
  // parse refuses it, as the description must be one well-formed document.
  LoadXMLElement(resDataText, true);
  FResources = ResourceDescription(FResData);
  FResNames = FResources.Names(true);
}

// --------------------------------------------------------- class operations

std::string TUpdateEngine::GetExePath() { return platform::ProgramFolder(); }

std::string TUpdateEngine::LookupPath(const std::string& pathes, bool raiseException) {
  TCursorScope hourglass;
  for (const std::string& item : SplitDelimitedText(pathes, ';')) {
    std::string path = Trim(item);
    if (path.empty()) continue;
    if (platform::DirectoryExists(platform::ResolvePath(NormalizePath(path)))) return path;
  }
  std::string message = "Ни один путь из списка " + pathes + " не доступен. ";
  WriteLog(message);
  if (raiseException) throw ENError(message, -1);
  return std::string();
}

std::string TUpdateEngine::UpdaterCommandLine(bool interactive, const std::string& engineParams) {
  std::string line = GetCmdLine();
  auto append = [&line](const std::string& item) {
    if (!line.empty()) line += ' ';
    line += item;
  };
  append("/ROOTPROCESS:" + std::to_string(platform::CurrentProcessId()));
  if (!interactive) append("/UPDATEMODE");
  if (!engineParams.empty()) append(engineParams);
  return line;
}

void TUpdateEngine::StartUpdater(bool interactive, const std::string& engineParams) {
  platform::StartProcess(platform::ResolvePath(GetExePath() + "updater.exe"),
                         SplitCommandLine(UpdaterCommandLine(interactive, engineParams)));
}

// ------------------------------------------------------- server settings

void TUpdateEngine::LoadParamsFromServer() {
  if (!UpdaterParams) {
    throw Exception("LoadParamsFromServer: the updater parameters are not set up");
  }
  TUpdaterParams& params = *UpdaterParams;
  INServerTaskPtr task =
      GetNServerTaskIntf(kProcTypeProcedure, "CLIENTUPDATE", "get_resource_description");
  std::string answer = task->ExecText(true, kExecDefaultFlags);
  XmlNode root = LoadXMLRoot(ResultXMLText(answer));

  std::string value;
  if (GetAttrNotEmpty(root, "client_resource_description", value)) {
    params.SetResData(DecodeLineBreakRefs(value, true));
  }
  if (GetAttrNotEmpty(root, "client_update_type_default", value)) {
    params.SetServerUpdateKind(StrToInt(value));
    params.SetisTakedServer(true);
  }
  if (GetAttrNotEmpty(root, "client_share_folder", value)) params.SetPath(value);
  if (GetAttrNotEmpty(root, "client_pathes_list", value)) params.SetExPathes(value);
  if (GetAttrNotEmpty(root, "update_server_ini", value)) params.SetConnectionIni(value);

  XmlNode updaterParams;
  if (FindChildNode(root, "client_updater_params", updaterParams)) {
    std::string text = updaterParams.Text();
    if (!text.empty()) {
      XmlNode ini;
      if (FindChildNode(LoadXMLRoot(text), "ini", ini) && !ini.Text().empty()) {
        params.SetConnectionIni(ini.Text());
      }
    }
  }
}

bool TUpdateEngine::GetUpdateServerConnection(std::unique_ptr<TNServer>& server) {
  if (!UpdaterParams || UpdaterParams->ConnectionIni().empty()) return false;
  WriteLog("Switching to update server..");
  auto session = std::make_unique<TNServer>();
  try {
    {
      std::unique_ptr<IniFile> settings = UpdaterParams->CreateConnectionIniFile();
      session->Init(settings.get());
    }
    WriteLog("Open connection...");
    session->OpenNoBody();
  } catch (...) {
    session.reset();
    server.reset();
    throw;
  }
  server = std::move(session);
  return true;
}

void TUpdateEngine::RequireNoLinkInFolder(const std::string& path) const {
  try {
    platform::RequireNoLinkBeneath(FExePath, path);
  } catch (const EOSError& error) {
    if (!platform::IsLinkError(error)) throw;
    LogAndRaise("Символическая ссылка в папке программы: " + path);
  }
}

void TUpdateEngine::RequireNoLinkToFolderOf(const std::string& path,
                                            platform::LinkFreeFolders* folders) const {
  std::optional<platform::LinkFreeFolders> ownFolders;
  if (!folders) folders = &ownFolders.emplace(FExePath);
  try {
    folders->RequireNoLinkAbove(path);
  } catch (const EOSError& error) {
    if (!platform::IsLinkError(error)) throw;
    LogAndRaise("Символическая ссылка в папке программы: " + path);
  }
}

void TUpdateEngine::RequireNotALink(const std::string& path) {
  if (platform::IsSymbolicLink(path)) {
    LogAndRaise("Символическая ссылка в папке программы: " + path);
  }
}

void TUpdateEngine::CheckInterrupt() {
  if (platform::InterruptRequested()) {
    const std::string line = CancelLogLine();
    platform::ClearInterrupt();
    WriteLog(line);
    throw EAbort();
  }
  if (SessionEnding()) throw EAbort();
}

bool TUpdateEngine::SessionEnding() {
  return platform::ShutdownSignal::Requested() || Application().Terminated();
}

std::string TUpdateEngine::CancelLogLine() {
  return platform::InterruptCameFromUser() ? "Update cancelled: by the user"
                                           : "Update cancelled: interrupt (Ctrl-C)";
}

void TUpdateEngine::CheckRemovalAllowed(const std::string& programFolder,
                                        const std::string& relativeName) {
  std::string name = platform::ToNativePath(relativeName);
  while (!name.empty() && name.front() == '/') name.erase(0, 1);
  const std::string folder =
      platform::ExpandFileName(platform::IncludeTrailingPathDelimiter(programFolder));
  if (platform::SameFileName(platform::ExpandFileName(folder + name),
                             folder + StartupValues().ClientExe)) {
    LogAndRaise("Обновление удаляет файл клиента: " + relativeName);
  }
}

void TUpdateEngine::RenameToDeleted(const std::string& fileName) const {
  // The existing entry's own spelling, so that a rollback restores the file
  // under the name it had.
  std::string resolved = platform::ResolvePath(fileName);
  RefuseSymbolicLink(resolved);
  if (!platform::FileExists(resolved)) return;
  std::string deletedName = resolved + ".~del";
  std::string oldDeleted = platform::ResolvePath(deletedName);
  RefuseSymbolicLink(oldDeleted);
  TUpdaterTransaction::GlobalBeginChange();
  if (platform::FileExists(oldDeleted)) {
    TUpdaterTransaction::MakeSetAsideDeletable(oldDeleted);
    try {
      platform::DeleteFile(oldDeleted);
    } catch (const std::exception&) {
      // The attempts below then fail and report the file.
    }
  }
  // The file keeps its own name until the commit: the set-aside name is a
  // second name of it, or a copy where the file system has no second names.
  bool setAside = false;
  for (int attempt = 1; attempt <= 3 && !setAside; ++attempt) {
    try {
      try {
        platform::CreateHardLink(resolved, deletedName);
      } catch (const EOSError& error) {
        if (!platform::IsLinkUnsupportedError(error)) throw;
        platform::CopyFile(resolved, deletedName, true);
      }
      setAside = true;
    } catch (const std::exception& reason) {
      if (attempt == 3) LogException(reason);  // the system's reason, once
      // A file in use is usually released within a few seconds.
      if (FOptions.retryPause) {
        FOptions.retryPause(500 * attempt);
      } else {
        platform::SleepMilliseconds(500 * attempt);
      }
      for (int i = 0; i < 101; ++i) Application().ProcessMessages();
    }
  }
  if (!setAside) LogAndRaise("Не удалось обновить файл: " + CollapseDoubledBackslashes(fileName));
  TUpdaterTransaction::GlobalAddChange(deletedName, actDelete);
}

// ------------------------------------------------------------------ masks

std::vector<std::string> TUpdateEngine::GetResourceMasks(
    const std::vector<std::string>& names) const {
  return FResources.Masks(names);
}
