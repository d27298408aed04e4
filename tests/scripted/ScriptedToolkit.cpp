/*
 * Passes toolkit calls on to one shared ScriptedRecorder and answers the test's questions from it.
 * The views made here hold the same recorder, so their events land in one list with message boxes
 * and cursor changes. A test sets up answers or an event source first, runs the code under test,
 * then reads the events back. Only the wake signal and the desktop-windows flag are kept in the
 * toolkit itself.
 */
#include "tests/scripted/ScriptedToolkit.h"

#include <algorithm>
#include <iterator>

#include "tests/scripted/ScriptedViews.h"
#include "ui/MessageBox.h"

ScriptedToolkit::ScriptedToolkit() : FRecorder(std::make_shared<ScriptedRecorder>()) {}

ScriptedToolkit::~ScriptedToolkit() = default;

void ScriptedToolkit::ProcessEvents() {
  // An empty function means there is nothing to run; calling it would throw
  // std::bad_function_call. The source runs after TakeEventTurn has returned, not inside the
  // recorder.
  if (std::function<void()> source = FRecorder->TakeEventTurn()) source();
}

void ScriptedToolkit::WaitForEvents(int timeoutMs) {
  // Without this return, a loop that waits and then processes events would sit out timeoutMs
  // before each turn of the source.
  if (FRecorder->HasEventSource()) return;
  FWake.Wait(timeoutMs);
}

int ScriptedToolkit::ShowMessageBox(const std::string& text, const std::string& caption,
                                    unsigned flags) {
  ScriptedEvent event{ScriptedEvent::Kind::MessageBox};
  event.text = text;
  event.caption = caption;
  event.value = static_cast<int>(flags);
  // The answer is fetched before the event is added, so the record shows what the caller got. The
  // raw flags stay in value.
  event.answer = FRecorder->Answer(SafeMessageBoxAnswer(flags));
  FRecorder->Add(event);
  return event.answer;
}

std::unique_ptr<IProgressView> ScriptedToolkit::CreateProgressView(IProgressViewEvents& events) {
  return MakeScriptedProgressView(FRecorder, events);
}

bool ScriptedToolkit::ShowsDesktopWindows() const { return FShowsDesktopWindows; }

std::unique_ptr<IStatusView> ScriptedToolkit::CreateStatusView(IStatusViewEvents& events) {
  return MakeScriptedStatusView(FRecorder, events);
}

std::unique_ptr<IMessageDialogView> ScriptedToolkit::CreateMessageDialogView(
    IMessageDialogPresenter& presenter) {
  return MakeScriptedMessageDialogView(FRecorder, presenter);
}

std::unique_ptr<IErrorDialogView> ScriptedToolkit::CreateErrorDialogView(
    IErrorDialogPresenter& presenter) {
  return MakeScriptedErrorDialogView(FRecorder, presenter);
}

std::unique_ptr<ISettingsFormView> ScriptedToolkit::CreateSettingsFormView(
    ISettingsFormPresenter& presenter) {
  return MakeScriptedSettingsFormView(FRecorder, presenter);
}

void ScriptedToolkit::SetClipboardText(const std::string& text) {
  FRecorder->SetClipboardText(text);
}

void ScriptedToolkit::SetCursor(TCursor cursor) {
  ScriptedEvent event{ScriptedEvent::Kind::Cursor};
  event.value = cursor;
  FRecorder->Add(std::move(event));
}

void ScriptedToolkit::BringToFront() {
  FRecorder->Add(ScriptedEvent{ScriptedEvent::Kind::BroughtToFront});
}

void ScriptedToolkit::QueueAnswer(int answer) { FRecorder->QueueAnswer(answer); }

void ScriptedToolkit::SetDefaultAnswer(std::optional<int> answer) {
  FRecorder->SetDefaultAnswer(answer);
}

void ScriptedToolkit::SetEventSource(std::function<void()> source) {
  FRecorder->SetEventSource(std::move(source));
}

std::vector<ScriptedEvent> ScriptedToolkit::Events() const { return FRecorder->Events(); }

std::vector<ScriptedEvent> ScriptedToolkit::Events(ScriptedEvent::Kind kind) const {
  // The filter works on the list as it is now; events added later need a new call. From Cursor,
  // MessageBox, Cursor, the kind Cursor gives the first and third.
  std::vector<ScriptedEvent> all = FRecorder->Events();
  std::vector<ScriptedEvent> result;
  std::copy_if(all.begin(), all.end(), std::back_inserter(result),
               [kind](const ScriptedEvent& event) { return event.kind == kind; });
  return result;
}

void ScriptedToolkit::ClearEvents() { FRecorder->ClearEvents(); }

int ScriptedToolkit::ProcessEventsCount() const { return FRecorder->ProcessEventsCount(); }

int ScriptedToolkit::BlockCount(int window) const { return FRecorder->BlockCount(window); }

// The pointer is the handler given to CreateStatusView, not owned here, so look it up again
// instead of keeping it past the window's life.
IStatusViewEvents* ScriptedToolkit::StatusWindow(int window) const {
  return FRecorder->StatusEvents(window);
}

IProgressViewEvents* ScriptedToolkit::ProgressWindow(int window) const {
  return FRecorder->ProgressEvents(window);
}

ISettingsFormPresenter* ScriptedToolkit::SettingsWindow(int window) const {
  return FRecorder->SettingsPresenter(window);
}

// A dialog is on the recorder only while its ShowModal runs, so in practice the event source is
// the place to call this.
IMessageDialogPresenter* ScriptedToolkit::ActiveDialog() const { return FRecorder->ActiveDialog(); }

IErrorDialogPresenter* ScriptedToolkit::ActiveErrorDialog() const {
  return FRecorder->ActiveErrorDialog();
}

std::string ScriptedToolkit::ClipboardText() const { return FRecorder->ClipboardText(); }
