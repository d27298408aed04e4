#pragma once

#include <memory>
#include <string>

class ISettingsFormView;

// The life of the updater between its entry and its exit code: takes the
// updater lock, finishes or undoes an interrupted update, connects and loads
// the settings, runs the update with /UPDATEMODE and otherwise (or when that
// run fails) shows the settings dialog (TSettingsDialog), and starts the
// client again when it handed over. Main thread only.
class TMainForm {
 public:
  // The whole life of the program; returns the process exit code.
  static int Start();
};
