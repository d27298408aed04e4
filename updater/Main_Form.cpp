#include "updater/Main_Form.h"

#include <iostream>

#include "engine/ClientUpdateUtils.h"
#include "jobs/NError.h"
#include "jobs/NServerHandlers.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/KnownFolders.h"
#include "server/KsComObj.h"
#include "server/NServerMain.h"
#include "ui/Application.h"
#include "ui/MessageBox.h"
#include "ui/Progress.h"
#include "updater/Client_Start.h"
#include "updater/InstanceMessage.h"
#include "launch/KsParamStr.h"
#include "updater/Main_Proc.h"
#include "launch/RunLog.h"
#include "updater/SettingsDialog.h"
#include "launch/StartupValues.h"

namespace {

constexpr const char* kApplicationTitle = "Обновление клиентской части";
constexpr const char* kLibraryName = "vuruzure.dll";
constexpr const char* kLibraryCopyName = "vuruzure.dll.!!!";

// The message of the error that start-up logged itself before raising it, so
// that the entry does not log it twice.
std::string gLoggedStartupError;

// The copy of the client library that the session loads, so that the file in
// the program folder stays free for replacement. Unloaded and deleted at the
// end of the entry, whatever happens.
class TemporaryLibraryCopy {
 public:
  TemporaryLibraryCopy() {
    std::string source = platform::ResolvePath(ProgramFolder() + kLibraryName);
    if (!platform::FileExists(source)) return;
    try {
      FPath = platform::JoinPath(platform::PrivateTempFolder(), kLibraryCopyName);
      platform::CopyFile(source, FPath, false);
    } catch (const Exception& error) {
      // A failed copy is never loaded: whatever lies at the path may be stale.
      LogException(error);
      FPath.clear();
      return;
    }
    RegisterLibrary(FPath);
  }
  ~TemporaryLibraryCopy() {
    if (FPath.empty()) return;
    try {
      UnloadLibrary(FPath);
      platform::DeleteFile(FPath);
    } catch (...) {
    }
  }

 private:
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
    return false;
  } catch (const std::exception& error) {
    ShowMessageBox(std::string("Не удалось подключиться к серверу приложения.") + "\r\r" +
                       ErrorMessageOf(error),
                   MB_ICONERROR);
    return false;
  }
}

void ShowSettingsDialog() {
  TSettingsDialog dialog;
  dialog.Show();
  Application().Run();
}

int Run() {
  InitLogPath();
  if (!LockUpdater()) return 0;

  Application().Initialize();
  Application().SetTitle(kApplicationTitle);
  ClientStart(ProgramFolder() + StartupValues().ClientExe, nullptr);
  TInstanceMessage instanceMessage(GetInstanceName());
  WriteLog("Updater is starting..");

  TemporaryLibraryCopy libraryCopy;
  bool updateMode = HasSwitch("/UPDATEMODE");
  const std::string& iniFile = StartupValues().ConnectionIniFile;
  if (!platform::FileExists(iniFile)) {
    ENError error("Не найден файл параметров \"" + iniFile + "\"", -1);
    LogException(error);
    gLoggedStartupError = error.Message();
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
    if (showDialog && !Application().Terminated()) ShowSettingsDialog();
    WriteLog("Updater finished");
  }
  return 0;
}

}  // namespace

int TMainForm::Start() {
  try {
    int code = Run();
    Application().Shutdown();
    return code;
  } catch (const EAbort&) {
    Application().Shutdown();
    return 0;
  } catch (const std::exception& error) {
    if (error.what() != gLoggedStartupError) LogException(error);
    std::cerr << error.what() << std::endl;
  }
  Application().Shutdown();
  return 1;
}
