#pragma once

// Installs the program's dialogs as what the server error handlers and the
// result documents show (jobs/NServerHandlers.h): the server error dialog
// (TNErrorDlg), the Yes/No question without Cancel (TDlg.Confirm), and the
// warning and information dialogs with an OK button (TMsgDlg). The closing
// of the main window, which belongs to the program, is kept as installed.
// Every dialog goes to the toolkit in use when it is shown. Main thread,
// once at start (tests may install again).
void InstallServerErrorPrompts();
