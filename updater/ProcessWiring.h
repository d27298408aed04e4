#pragma once

// What a program of the updater's subsystem installs process-wide at its
// entry, explicitly, so that no library does it as a side effect. Call on
// the main thread, after the toolkit is installed and before any session or
// task is used.

// The application object's queue as the job layer's main thread, the
// process-wide session as the task layer's session, and the user
// interface's yes/no confirmation for the session's existing-session
// question.
void WireSession();

// WireSession, plus what the updater itself shows and answers: the status
// windows, the server-error prompts (a server that ends the session closes
// the main window, when there is one) and the standard server-error
// handlers. Once per process.
void WireUpdaterProcess();
