#include "updater/ProcessWiring.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "jobs/MainThread.h"
#include "jobs/NServerHandlers.h"
#include "jobs/NServerSession.h"
#include "launch/KsParamStr.h"
#include "platform/Clock.h"
#include "platform/Memory.h"
#include "server/NServerMain.h"
#include "ui/Application.h"
#include "ui/ApplicationMainThread.h"
#include "ui/NLib.Dlgs.h"
#include "ui/ServerErrorPrompts.h"
#include "ui/Status_Helper.h"
#include "updater/RunOutcome.h"
#include "updater/UnattendedReconnect.h"

namespace {

// Waits, letting the windows' messages run meanwhile.
void PauseKeepingWindowsAlive(int64_t milliseconds) {
  const int64_t end = platform::MonotonicMilliseconds() + milliseconds;
  for (int64_t now = platform::MonotonicMilliseconds(); now < end;
       now = platform::MonotonicMilliseconds()) {
    Application().ProcessMessages();
    platform::SleepMilliseconds(std::min<int64_t>(end - now, 50));
  }
}

// Blocks below this size are kept for reuse once freed (replies of get_file are about
// 133 kB; the largest chunk a server sends packs to a little over 5 MiB).
constexpr size_t kReplyBufferReuse = size_t{8} << 20;

}  // namespace

void WireSession() {
  SetMainThread(std::make_shared<ApplicationMainThread>());
  SetGlobalNServerSessionProvider([]() -> INServerSession* { return NServer(); });
  TNServer::SetConfirmProc([](const std::string& text) { return TDlg::Confirm(text, false); });
}

void WireUpdaterProcess() {
  // A download's replies are buffers of about the same size made and freed over and over on
  // the request threads: kept for reuse, not handed back and faulted in again each time.
  platform::RetainFreedMemory(kReplyBufferReuse, 2 * kReplyBufferReuse);
  WireSession();
  InstallStatusForms();
  InstallServerErrorPrompts();
  ServerErrorPrompts prompts = GetServerErrorPrompts();
  // A server that ends the session closes the main window, which ends the
  // program. An unattended update has no main window: the run then ends with
  // the silent abort, as a failed run, and the client comes back.
  prompts.CloseMainWindow = [] {
    if (Application().MainWindowCount() > 0) {
      Application().Terminate();
    } else {
      NoteRunFailure();
    }
  };
  // An update in update mode asks nobody whether to reconnect: it does, a few times (a
  // gateway passes the request to another server), and only then counts as failed.
  prompts.Confirm = [ask = prompts.Confirm,
                     unattended = std::make_shared<TUnattendedReconnect>(
                         platform::MonotonicMilliseconds, PauseKeepingWindowsAlive)](
                        const std::string& question) {
    if (HasSwitch("/UPDATEMODE")) return unattended->Answer();
    return ask && ask(question);
  };
  SetServerErrorPrompts(prompts);
  TNServerErrorHandlers::RegisterStandardHandlers();
}
