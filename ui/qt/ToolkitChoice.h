#pragma once

#include <memory>
#include <string>

#include "ui/Toolkit.h"

// The toolkit a program installs at its entry: Qt when a display can be
// opened (DISPLAY or WAYLAND_DISPLAY set, or QT_QPA_PLATFORM given), the
// terminal otherwise. A display that is named but does not open falls back
// to the terminal with one line on stderr, starting with `programName`.
// `argc` and `argv` must live as long as the toolkit. Main thread, before
// other threads are started.
std::shared_ptr<IToolkit> MakeProgramToolkit(int& argc, char** argv,
                                             const std::string& programName);
