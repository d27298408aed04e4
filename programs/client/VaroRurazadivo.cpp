// VaroRurazadivo.exe: a small stand-in for the client program. It holds the
// client's instance mutex while it runs, notes every start (its whole
// argument list, one line) in "VaroRurazadivo.starts" beside itself, and on
// /CHECKUPDATE asks the update engine of its settings whether its folder is
// out of date and, if so, hands over to updater.exe and ends.
//
// Started while another instance of it runs, or while an updater holds the
// updater mutex, it sends the instance message (the running program comes to
// the front) and ends, unless the updater itself started it (/AFTERUPDATE).
//
// The updater never replaces its own files, so before it hands over the
// client brings the "UPDATER" resource up to date itself, with the same
// engine and transaction, and the updater it starts is the new one.
//
// Switches: /WAIT:ms stays alive that long; /CHECKUPDATE as above, except
// after an update (/AFTERUPDATE); /PREFIX,
// /REGNAME and /INI as for the updater. Everything else is only noted.
#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/TextUtils.h"
#include "engine/ClientUpdateUtils.h"
#include "engine/SignedRelease.h"
#include "engine/UpdateFromServer.h"
#include "engine/UpdateFromShare.h"
#include "jobs/NError.h"
#include "launch/KsParamStr.h"
#include "launch/RunLog.h"
#include "launch/StartupValues.h"
#include "platform/Clock.h"
#include "platform/FileChanges.h"
#include "platform/FileQueries.h"
#include "platform/InstanceChannel.h"
#include "platform/KnownFolders.h"
#include "platform/NamedMutex.h"
#include "server/NServerMain.h"
#include "settings/Updater_Params.h"
#include "ui/Application.h"
#include "ui/MessageBox.h"
#include "ui/Toolkit.h"
#include "ui/qt/ToolkitChoice.h"
#include "updater/Client_Start.h"
#include "updater/ProcessWiring.h"

namespace {

// The resource that holds updater.exe in the resource description.
constexpr const char* kUpdaterResource = "UPDATER";

void NoteStart(const std::string& folder) {
  platform::AppendToFile(folder + "VaroRurazadivo.starts", GetCmdLine() + "\n");
}

// The engine the settings select; the server is asked for its proposal
// when the stored kind leaves the choice to it.
std::shared_ptr<IUpdateEngine> SelectEngine() {
  int32_t kind = UpdaterParams->UpdateKind();
  if (kind != kUpdateKindShare && kind != kUpdateKindExtendedList) {
    NServer()->Init(nullptr);
    NServer()->OpenNoBody();
    TUpdateEngine::LoadParamsFromServer();
    kind = UpdaterParams->UpdateKind();
  }
  if (kind == kUpdateKindShare)
    return std::make_shared<TUpdateFromShare>(UpdaterParams->Path(), false);
  if (kind == kUpdateKindExtendedList) {
    std::string folder = TUpdateEngine::LookupPath(UpdaterParams->ExPathes(), false);
    if (!folder.empty()) return std::make_shared<TUpdateFromShare>(folder, true);
  }
  return std::make_shared<TUpdateFromServer>();
}

// Brings the updater's own resource up to date when the engine updates it.
// A failure is logged (by the engine) and shown, and the updater in place is
// started all the same: it still updates the rest, and its run reports how
// that went.
void UpdateTheUpdater(IUpdateEngine& engine) {
  std::vector<std::string> names = engine.GetResourceNames();
  if (std::find(names.begin(), names.end(), kUpdaterResource) == names.end()) return;
  try {
    engine.UpdateFiles({kUpdaterResource});
  } catch (const std::exception& error) {
    if (!WasLastLoggedException(error)) LogException(error);
    std::cerr << "VaroRurazadivo.exe: " << error.what() << std::endl;
  }
}

// True when the updater was started and this program should end.
bool CheckForUpdate() {
  StartupValues().ConnectionIniFile =
      HasSwitch("/INI") ? GetSwitchValue("/INI", "")
                        : platform::ProgramFolder() + StartupValues().ConnectionIniName;
  if (!platform::FileExists(StartupValues().ConnectionIniFile)) {
    throw ENError("Не найден файл параметров \"" + StartupValues().ConnectionIniFile + "\"", -1);
  }
  TUpdaterParams::Init();
  std::shared_ptr<IUpdateEngine> engine = SelectEngine();
  engine->BeforeUpdate();
  bool needed = false;
  try {
    needed = engine->NeedUpdate();
    if (needed) UpdateTheUpdater(*engine);
  } catch (...) {
    engine->AfterUpdate();
    throw;
  }
  engine->AfterUpdate();
  if (!needed) return false;
  TUpdateEngine::StartUpdater(false, engine->GetEngineParams());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  InitSwitches(argc, argv);
  SetToolkit(MakeProgramToolkit(argc, argv, "VaroRurazadivo.exe"));
  // The windows' toolkit ends with main, before the process's static objects.
  struct ToolkitRelease {
    ~ToolkitRelease() { SetToolkit(nullptr); }
  } toolkitRelease;
  WireSession();
  TSignedRelease::InstallLibraryCheck();
  std::string folder = platform::ProgramFolder();
  InitVars(platform::ExecutablePath());
  std::unique_ptr<platform::NamedMutex> instance;
  try {
    instance = platform::NamedMutex::TryAcquire(GetInstanceName());
    if (!HasSwitch("/AFTERUPDATE") && (!instance || IsUpdaterRunning())) {
      platform::SendInstanceMessage(GetInstanceName());
      return 0;
    }
    NoteStart(folder);
    // After an update the check is not repeated, so that a failed update
    // cannot hand over again and again.
    if (HasSwitch("/CHECKUPDATE") && !HasSwitch("/AFTERUPDATE") && CheckForUpdate()) {
      NServer()->Close(false);
      return 0;
    }
    NServer()->Close(false);
    int64_t wait = StrToInt64(GetSwitchValue("/WAIT", "0"));
    platform::SleepMilliseconds(wait);
  } catch (const std::exception& error) {
    // The platform's own errors are English; the user is told in Russian
    // what failed, with them as the reason.
    const std::string text = dynamic_cast<const ENError*>(&error)
                                 ? std::string(error.what())
                                 : "Не удалось проверить обновления: " + std::string(error.what());
    std::cerr << "VaroRurazadivo.exe: " << text << std::endl;
    if (std::shared_ptr<IToolkit> toolkit = FindToolkit();
        toolkit && toolkit->ShowsDesktopWindows()) {
      Application().SetTitle("VaroRurazadivo");
      ShowMessageBox(text, MB_ICONERROR);
    }
    return 1;
  }
  return 0;
}
