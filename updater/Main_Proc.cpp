#include "updater/Main_Proc.h"

#include <memory>

#include "common/TextUtils.h"
#include "engine/ClientUpdateUtils.h"
#include "engine/UpdateFromServer.h"
#include "engine/UpdateFromShare.h"
#include "jobs/NError.h"
#include "jobs/NServerHandlers.h"
#include "launch/KsParamStr.h"
#include "launch/RunLog.h"
#include "launch/StartupValues.h"
#include "platform/Clock.h"
#include "platform/Errors.h"
#include "platform/FilePaths.h"
#include "platform/InterruptSignal.h"
#include "platform/KnownFolders.h"
#include "platform/NameResolution.h"
#include "platform/Process.h"
#include "settings/Updater_Params.h"
#include "ui/Application.h"
#include "ui/MessageBox.h"
#include "ui/Prog_Form.h"
#include "updater/Client_Start.h"
#include "updater/RunOutcome.h"

namespace {

constexpr const char* kWaitCaption = "Обновление файлов программы";
constexpr const char* kWaitStatus = "Ожидание завершения клиента";
constexpr const char* kRunErrorPrefix = "Ошибка в процессе обновления. \n\rТекст ошибки: ";

// The master folder of the effective update kind; empty for the server.
std::string ChooseMasterFolder(int32_t kind) {
  switch (kind) {
    case kUpdateKindShare:
      return UpdaterParams->Path();
    case kUpdateKindExtendedList: {
      std::string folder = GetSwitchValue("/UPDATESHAREPATH", "");
      if (folder.empty() && !HasSwitch("/UPDATEMODE")) {
        folder = TUpdateEngine::LookupPath(UpdaterParams->ExPathes(), false);
      }
      return folder;
    }
    default:
      return "";
  }
}

void UpdateWithEngine(const std::shared_ptr<IUpdateEngine>& engine) {
  engine->BeforeUpdate();
  try {
    std::vector<std::string> names = engine->GetResourceNames();
    RemoveName(names, "UPDATER");
    engine->UpdateFiles(names);
  } catch (...) {
    engine->AfterUpdate();
    throw;
  }
  engine->AfterUpdate();
}

}  // namespace

bool RemoveName(std::vector<std::string>& names, const std::string& name) {
  for (auto it = names.begin(); it != names.end(); ++it) {
    if (*it == name) {
      names.erase(it);
      return true;
    }
  }
  return false;
}

void WaitRootProcess() {
  int pid = StrToInt(GetSwitchValue("/ROOTPROCESS", "0"));
  if (pid == 0) return;
  std::unique_ptr<platform::ProcessHandle> process = platform::ProcessHandle::Open(pid);
  // An ended process that awaits its parent still opens; it needs no wait.
  if (!process || process->Wait(0)) return;
  WaitRootProcessWith([&process](int timeoutMs) { return process->Wait(timeoutMs); });
}

void WaitRootProcessWith(const TRootProcessWait& wait) {
  TProgForm form;
  form.SetCaption(kWaitCaption);
  form.SetStatusText(kWaitStatus);
  form.Show();
  bool ended = false;
  do {
    ended = wait(1000);
    form.SetStatus(kWaitStatus);
    // A request to end the session (handled while messages run) ends the
    // wait: the run stops without touching a file.
  } while (!ended && form.Position() < form.Max() && !Application().Terminated() &&
           !platform::InterruptRequested());
  form.Close();
  if (!ended && platform::InterruptRequested()) TUpdateEngine::CheckInterrupt();
  if (!ended && Application().Terminated()) throw EAbort();
  if (!ended) throw ENError("Не дождались завершения родительского процесса", -1);
}

namespace {

bool gClientRestarted = false;

}  // namespace

bool ClientRestarted() { return gClientRestarted; }

void RestartClient() {
  gClientRestarted = true;
  // A session that is ending (also one whose end came during the commit,
  // which runs to its end) gets no new client.
  for (int round = 0; round < 10; ++round) {
    Application().ProcessMessages();
    if (SessionEnding()) return;
    if (!IsAnotherInstance()) break;
    platform::SleepMilliseconds(1000);
    for (int i = 0; i < 101; ++i) Application().ProcessMessages();
  }
  if (SessionEnding()) return;
  RemoveSwitch("/UPDATEMODE");
  std::vector<std::string> arguments = GetSwitches();
  arguments.push_back("/AFTERUPDATE");
  std::string client = platform::ResolvePath(platform::ProgramFolder() + StartupValues().ClientExe);
  try {
    platform::StartProcess(client, arguments, platform::ExtractFileDir(client));
  } catch (const Exception& error) {
    // The run goes on to its end; the log keeps the reason and the exit
    // status tells it.
    LogException(error);
    NoteRunFailure();
  }
}

namespace {

// Declined by the user, or a server that ended the session: nothing to show,
// but the run's log says how it ended and the client still comes back,
// unless the application was terminated (an end-of-session request). A lost
// connection given up is a failure, not the user's cancel. Throws `abort`
// again when the run ends without a relaunch.
void EndAbortedRun(const EAbort& abort) {
  if (!Application().Terminated()) {
    if (ServerConnectionGivenUp()) {
      NoteRunFailure();
    } else {
      NoteRunCancel();
    }
  }
  if (!HasSwitch("/UPDATEMODE") || Application().Terminated()) throw abort;
  WriteLog(kRunErrorPrefix, abort.what());
  RestartClient();
}

}  // namespace

void RunUpdate(bool interactive) {
  // Ctrl-C cancels the update at its next safe point instead of ending the
  // process half-way.
  platform::InterruptScope interrupts;
  ClearServerConnectionGivenUp();
  try {
    WriteLog("Controller stopping...");
    WaitRootProcess();
    int32_t kind = UpdaterParams->UpdateKind();
    std::string folder = ChooseMasterFolder(kind);
    WriteLog("Update kind: " + IntToStr(kind));
    std::shared_ptr<IUpdateEngine> engine;
    if (folder.empty()) {
      engine = std::make_shared<TUpdateFromServer>();
    } else {
      engine = std::make_shared<TUpdateFromShare>(folder, kind == kUpdateKindExtendedList);
    }
    UpdateWithEngine(engine);
    if (interactive) ShowMessageBox("Процесс обновления завершен", MB_ICONINFORMATION);
    if (HasSwitch("/UPDATEMODE")) RestartClient();
  } catch (const EAbort& abort) {
    // The end of the session that stopped the run is logged and terminates
    // the application: the run ends without a relaunch.
    HandleShutdownRequest();
    EndAbortedRun(abort);
  } catch (const std::exception& error) {
    // The end of the session ends a request in flight with the transport's
    // own error: an orderly end, with no box and no relaunch.
    if (SessionEnding()) throw EAbort();
    // Ctrl-C ends a request in flight with the transport's own error: the
    // run was cancelled all the same.
    if (platform::InterruptRequested()) {
      const std::string line = TUpdateEngine::CancelLogLine();
      platform::ClearInterrupt();
      WriteLog(line);
      EndAbortedRun(EAbort());
      return;
    }
    std::string message = kRunErrorPrefix + ErrorMessageOf(error);
    WriteLog(kRunErrorPrefix, ErrorMessageOf(error));
    NoteRunFailure();
    ShowMessageBox(message, MB_ICONERROR);
    if (!HasSwitch("/UPDATEMODE")) throw;
    RestartClient();
  }
}
