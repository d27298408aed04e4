#include "updater/Main_Form.h"

#include <iostream>
#include <optional>

#include "engine/ClientUpdateUtils.h"
#include "engine/SignedRelease.h"
#include "engine/TransactionRecovery.h"
#include "jobs/NError.h"
#include "jobs/NServerHandlers.h"
#include "launch/KsParamStr.h"
#include "launch/RunLog.h"
#include "launch/StartupValues.h"
#include "platform/Errors.h"
#include "platform/FileChanges.h"
#include "platform/FileCopy.h"
#include "platform/FilePaths.h"
#include "platform/FileQueries.h"
#include "platform/KnownFolders.h"
#include "platform/NameResolution.h"
#include "platform/Registry.h"
#include "server/KsComObj.h"
#include "server/NServerMain.h"
#include "ui/Application.h"
#include "ui/MessageBox.h"
#include "ui/Progress.h"
#include "ui/Toolkit.h"
#include "updater/Client_Start.h"
#include "updater/InstanceMessage.h"
#include "updater/Main_Proc.h"
#include "updater/RunOutcome.h"
#include "updater/SettingsDialog.h"

namespace {

constexpr const char* kApplicationTitle = "Обновление клиентской части";
constexpr const char* kLibraryName = "vuruzure.dll";
constexpr const char* kLibraryCopyName = "vuruzure.dll.!!!";
// The new client library as the server update leaves it in the program folder.
constexpr const char* kLibraryReplacementName = "_VURUZURE.DLL";

// The copy of the client library that the session loads, so that the file in
// the program folder stays free for replacement. Unloaded and deleted at the
// end of the entry, whatever happens.
class TemporaryLibraryCopy {
 public:
  TemporaryLibraryCopy() {
    // Of a new library that a signed release brought, the new one is what the
    // release vouches for.
    std::string source = platform::ResolvePath(TSignedRelease::AcceptedLibrarySource(
        platform::ProgramFolder(), kLibraryName, kLibraryReplacementName));
    if (!platform::FileExists(source)) return;
    try {
      FPath = platform::JoinPath(platform::PrivateTempFolder(), kLibraryCopyName);
      platform::CopyFile(source, FPath, false);
      TSignedRelease::NoteLibraryCopy(FPath, kLibraryName);
    } catch (const Exception& error) {
      // A failed copy is never loaded: whatever lies at the path may be stale.
      LogException(error);
      FPath.clear();
      return;
    }
    try {
      RegisterLibrary(FPath);
    } catch (...) {
      // The destructor of a half-made guard does not run: remove the copy here.
      RemoveCopy();
      throw;
    }
  }
  ~TemporaryLibraryCopy() { RemoveCopy(); }

 private:
  void RemoveCopy() noexcept {
    if (FPath.empty()) return;
    try {
      UnloadLibrary(FPath);
    } catch (...) {
    }
    try {
      platform::DeleteFile(FPath);
    } catch (...) {
    }
    FPath.clear();
  }

  std::string FPath;
};

// Closes the session at the end of the entry, with its log lines.
class SessionCloser {
 public:
  ~SessionCloser() {
    WriteLog("Connection closing...");
    try {
      NServer()->Close(false);
    } catch (const std::exception& error) {
      LogException(error);
    }
    WriteLog("Connection close: ok");
  }
};

bool ConnectAndLoadSettings() {
  try {
    NServer()->OpenNoBody();
    TUpdateEngine::LoadParamsFromServer();
    return true;
  } catch (const EAbort&) {
    if (ServerConnectionGivenUp() && HasSwitch("/UPDATEMODE")) NoteRunFailure();
    return false;
  } catch (const std::exception& error) {
    // A request ended by the end of the session is no connection failure.
    if (SessionEnding()) return false;
    const std::string systemText =
        std::string("Не удалось подключиться к серверу приложения.") + "\r\r";
    std::string message = systemText + ErrorMessageOf(error);
    // An unattended run has failed here: the log and the exit status say so.
    WriteLog(systemText, ErrorMessageOf(error));
    if (HasSwitch("/UPDATEMODE")) NoteRunFailure();
    ShowMessageBox(message, MB_ICONERROR);
    return false;
  }
}

void ShowSettingsDialog() {
  TSettingsDialog dialog;
  dialog.Show();
  Application().Run();
}

// A settings store that is no database is moved aside, so that the run goes
// on with the defaults; a failure to look at it is the start-up's error.
void SetAsideDamagedSettingsStore() {
  if (std::optional<std::string> moved =
          platform::SetAsideDamagedRegistryStore(platform::RegistryHive::CurrentUser)) {
    WriteLog("Damaged settings store moved aside: " + *moved);
  }
}

// Finishes or undoes the transaction of a killed run before anything else
// touches the program folder. When it can do neither, the journal stays for a
// later start and the run goes on as far as it safely can: no update starts
// over the folder (the transaction refuses to), and in update mode the client
// is started again all the same.
void RecoverInterruptedUpdate() {
  try {
    RecoverTransaction(platform::ProgramFolder());
  } catch (const std::exception& error) {
    if (!WasLastLoggedException(error)) LogException(error);
    LogException(
        ENError("Не удалось восстановить файлы программы после прерванного обновления", -1));
  }
}

// On a desktop the program may have been started without a terminal: the
// error that ends it is shown in a box as well.
void ShowStartupError(const std::string& text) {
  std::shared_ptr<IToolkit> toolkit = FindToolkit();
  if (!toolkit || !toolkit->ShowsDesktopWindows()) return;
  if (Application().Title().empty()) Application().SetTitle(kApplicationTitle);
  ShowMessageBox(text, MB_ICONERROR);
}

int Run() {
  // The log's name depends on the prefix from the first line on.
  StartupValues().Prefix = GetSwitchValue("/PREFIX", "");
  InitLogPath();
  if (!LockUpdater()) return 0;
  RecoverInterruptedUpdate();
  SetAsideDamagedSettingsStore();

  Application().Initialize();
  Application().SetTitle(kApplicationTitle);
  ClientStart(platform::ProgramFolder() + StartupValues().ClientExe, nullptr);
  TInstanceMessage instanceMessage(GetInstanceName());
  WriteLog("Updater is starting..");

  TemporaryLibraryCopy libraryCopy;
  bool updateMode = HasSwitch("/UPDATEMODE");
  const std::string& iniFile = StartupValues().ConnectionIniFile;
  if (!platform::FileExists(iniFile)) {
    ENError error("Не найден файл параметров \"" + iniFile + "\"", -1);
    LogException(error);
    throw error;
  }

  NServer()->Init(nullptr);
  {
    SessionCloser closer;
    bool connected = ConnectAndLoadSettings();
    SetShowProgress(true);
    bool showDialog = true;
    if (updateMode && connected && !Application().Terminated()) {
      try {
        RunUpdate(false);
        showDialog = false;
      } catch (...) {
        // The run has told the user; the dialog lets them try again.
      }
    }
    if (showDialog && !Application().Terminated()) {
      ShowSettingsDialog();
      // The client that handed over comes back however the dialog ended
      // (also when a server that ended the session closed it), unless an
      // update run of the dialog has started it already or the user's
      // session is ending.
      if (updateMode && !ClientRestarted() && !SessionEnding()) RestartClient();
    }
    WriteLog("Updater finished");
  }
  return 0;
}

}  // namespace

int TMainForm::Start() {
  try {
    int code = Run();
    Application().Shutdown();
    return code != 0 ? code : static_cast<int>(RunOutcome());
  } catch (const EAbort&) {
    Application().Shutdown();
    return static_cast<int>(RunOutcome());
  } catch (const std::exception& error) {
    if (!WasLastLoggedException(error)) LogException(error);
    std::cerr << error.what() << std::endl;
    ShowStartupError(error.what());
  }
  Application().Shutdown();
  return 1;
}
