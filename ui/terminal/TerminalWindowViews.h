#pragma once

#include <memory>

#include "ui/StatusView.h"
#include "ui/Toolkit.h"
#include "ui/terminal/TerminalScreen.h"

// The progress and status windows of the terminal toolkit: one line on the
// error stream, redrawn in place on a terminal, otherwise written as a plain
// line whenever its text changes (not at every step). The status window
// takes no input: its work ends it. Main thread.

std::unique_ptr<IProgressView> MakeTerminalProgressView(std::shared_ptr<TerminalScreen> screen);
std::unique_ptr<IStatusView> MakeTerminalStatusView(std::shared_ptr<TerminalScreen> screen);
