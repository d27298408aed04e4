#pragma once

#include <functional>
#include <string>
#include <vector>

// The update run and the relaunch of the client. Main thread only.

// Waits for the client named by /ROOTPROCESS, updates the program folder
// with the engine the effective update kind selects, and in update mode
// starts the client again, after a failure too. Interactively an error is
// shown and raised again to the caller. When the user's session ends during
// the run (SIGTERM or SIGHUP, also in the middle of a server request or a
// copy), the end is logged (HandleShutdownRequest), the changes are undone,
// nothing is shown, the silent EAbort reaches the caller and the client is not
// started; so too when the application is terminated otherwise.
void RunUpdate(bool interactive);

// Waits, behind the progress window, for the process named by /ROOTPROCESS
// (about 100 s at most). Throws ENError "Не дождались завершения
// родительского процесса" when it does not end, and the silent EAbort when
// the application is terminated meanwhile (an end-of-session request).
void WaitRootProcess();

// One wait for the root process: waits at most `timeoutMs` milliseconds for it
// to end and answers whether it has ended.
using TRootProcessWait = std::function<bool(int timeoutMs)>;

// The loop of WaitRootProcess over an opened process: waits of 1000 ms, each
// advancing the progress window's bar by one step of 100, until `wait` answers
// that the process has ended or the bar is full (about 100 s of waits). Throws
// as WaitRootProcess.
void WaitRootProcessWith(const TRootProcessWait& wait);

// Starts the client again with the switches given to this program, less
// /UPDATEMODE, plus /AFTERUPDATE, once no instance of it runs (10 rounds of
// about a second at most). Starts nothing when the user's session is ending
// (the end is logged by HandleShutdownRequest).
void RestartClient();

// Whether RestartClient has run in this process, so that a client is never
// started twice by one updater.
bool ClientRestarted();

// Removes the first element equal to `name` (exactly); false when none is.
bool RemoveName(std::vector<std::string>& names, const std::string& name);
