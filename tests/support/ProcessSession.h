#pragma once

#include <memory>
#include <string>

#include "jobs/MainThread.h"
#include "jobs/NServerSession.h"
#include "server/NServerMain.h"
#include "ui/ApplicationMainThread.h"
#include "ui/NLib.Dlgs.h"

// What a program's entry installs for the process-wide session, for tests
// that run tasks through the task layer without naming a session: the
// application object's queue as the main thread (unless the test installed
// one of its own), the process-wide session as the task layer's session, and
// the user interface's yes/no confirmation for the existing-session question.
// Header-only: it is for test programs that link the session and the user
// interface.
inline void WireProcessSession() {
  if (!GetMainThread()) SetMainThread(std::make_shared<ApplicationMainThread>());
  SetGlobalNServerSessionProvider([]() -> INServerSession* { return NServer(); });
  TNServer::SetConfirmProc([](const std::string& text) { return TDlg::Confirm(text, false); });
}
