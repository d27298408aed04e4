#pragma once

#include <memory>

#include "tests/scripted/ScriptedRecorder.h"
#include "ui/ErrorDialogView.h"
#include "ui/MessageDialogView.h"
#include "ui/SettingsFormView.h"
#include "ui/StatusView.h"
#include "ui/Toolkit.h"

// The views of the scripted toolkit. Windows record what they are told,
// under a window number of their own; modal dialogs take one turn of the
// toolkit's events (the event source may act as the user inside the
// dialog through the recorder's active dialog), then answer from the
// recorder's queue and record the dialog as it was answered. Main thread.

std::unique_ptr<IProgressView> MakeScriptedProgressView(std::shared_ptr<ScriptedRecorder> recorder,
                                                        IProgressViewEvents& events);

std::unique_ptr<IStatusView> MakeScriptedStatusView(std::shared_ptr<ScriptedRecorder> recorder,
                                                    IStatusViewEvents& events);

std::unique_ptr<IMessageDialogView> MakeScriptedMessageDialogView(
    std::shared_ptr<ScriptedRecorder> recorder, IMessageDialogPresenter& presenter);

std::unique_ptr<IErrorDialogView> MakeScriptedErrorDialogView(
    std::shared_ptr<ScriptedRecorder> recorder, IErrorDialogPresenter& presenter);

std::unique_ptr<ISettingsFormView> MakeScriptedSettingsFormView(
    std::shared_ptr<ScriptedRecorder> recorder, ISettingsFormPresenter& presenter);
