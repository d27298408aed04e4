#pragma once

#include <memory>
#include <string>

class ISettingsFormView;

// The updater's only main window: the settings dialog, in which the user
// picks the update source, edits the share path or the list of paths, sees
// the components the update covers, and confirms with OK (settings stored,
// server contacted for the remote kind, update run at once). The behaviour
// lives here; a toolkit view renders it. Also the home of the program's
// entry, Start. Main thread only.
class TMainForm {
 public:
  // The whole life of the program; returns the process exit code.
  static int Start();
};
