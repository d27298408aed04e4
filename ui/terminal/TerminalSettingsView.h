#pragma once

#include <memory>

#include "ui/SettingsFormView.h"
#include "ui/terminal/TerminalScreen.h"

// The settings window of the terminal toolkit. On a terminal input it is a
// plain form on the error stream: the model (the update kinds as a list with
// [x], the path and the list of paths, the components with [x] and
// "(обязательный)" for those that cannot be unticked, whether OK is
// available), redrawn at every Refresh, and a prompt that reads one command
// per turn of the toolkit's events: 1, 2, 4 choose the kind, "p" and "l"
// edit the path and the list (the text after a blank, or asked on the next
// line), "t N" ticks component N, "o" is OK, "c" Cancel; the end of the
// input is Cancel. Without a terminal input it writes the model once when
// shown and then acts as Cancel from the application's queue, so the program
// never waits. Main thread.
std::unique_ptr<ISettingsFormView> MakeTerminalSettingsFormView(
    std::shared_ptr<TerminalScreen> screen, ISettingsFormPresenter& presenter);
