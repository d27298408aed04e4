#pragma once

#include <memory>

#include "ui/ErrorDialogView.h"
#include "ui/MessageDialogView.h"
#include "ui/terminal/TerminalScreen.h"

// The modal dialogs of the terminal toolkit. A dialog is written on the
// error stream with its caption and type, its texts unfolded (the details,
// and the server's answer where the dialog offers it), then answered like a
// message box: a single button at once, a choice asked on a terminal input,
// else the safe answer, which never agrees. Main thread.

std::unique_ptr<IMessageDialogView> MakeTerminalMessageDialogView(
    std::shared_ptr<TerminalScreen> screen, IMessageDialogPresenter& presenter);

std::unique_ptr<IErrorDialogView> MakeTerminalErrorDialogView(
    std::shared_ptr<TerminalScreen> screen, IErrorDialogPresenter& presenter);
