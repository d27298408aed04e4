/*
 * Keeps the state behind a scripted toolkit and its views: numbered windows, who blocks whom,
 * queued answers, open dialogs, the clipboard, and the list of events in the order they happened.
 * One mutex guards it all. It is not recursive, so a public method must not call another one while
 * holding it; shared work goes into ReleaseLocked, which expects the lock to be held. Handlers,
 * presenters and the event source are handed out and not called here, so that they can call back
 * into the recorder without a deadlock.
 */
#include "tests/scripted/ScriptedRecorder.h"

#include <utility>

namespace {

using Kind = ScriptedEvent::Kind;

ScriptedEvent Plain(Kind kind, int window, int value = 0) {
  ScriptedEvent event{kind};
  event.window = window;
  event.value = value;
  return event;
}

}  // namespace

void ScriptedRecorder::Add(ScriptedEvent event) {
  std::lock_guard lock(FMutex);
  FEvents.push_back(std::move(event));
}

// The copy is made under the lock, so the caller can walk it while other threads go on adding
// events.
std::vector<ScriptedEvent> ScriptedRecorder::Events() const {
  std::lock_guard lock(FMutex);
  return FEvents;
}

// Windows, answers and the clipboard stay as they are, and window numbers go on from the last one.
void ScriptedRecorder::ClearEvents() {
  std::lock_guard lock(FMutex);
  FEvents.clear();
}

// Numbers start at 1 and are not reused, so 0 stays free to mean no particular window, and an old
// number left in a blocking list cannot hit a newer window.
int ScriptedRecorder::NewWindow() {
  std::lock_guard lock(FMutex);
  const int window = ++FLastWindow;
  FWindows[window] = Window();
  FEvents.push_back(Plain(Kind::WindowCreated, window));
  return window;
}

void ScriptedRecorder::DestroyWindow(int window) {
  std::lock_guard lock(FMutex);
  const auto found = FWindows.find(window);
  // The release comes before the erase because it works on the state inside the map entry. The
  // events thus read Modal 0, then the Blocked ones, then WindowDestroyed.
  if (found != FWindows.end()) {
    ReleaseLocked(window, found->second);
    FWindows.erase(found);
  }
  FEvents.push_back(Plain(Kind::WindowDestroyed, window));
}

// Visibility counts only at the moment another window turns modal. A window shown later is not
// blocked by it, and hiding a blocked window does not lower its count.
void ScriptedRecorder::SetVisible(int window, bool visible) {
  std::lock_guard lock(FMutex);
  const auto found = FWindows.find(window);
  if (found != FWindows.end()) found->second.visible = visible;
}

void ScriptedRecorder::SetModal(int window, bool modal) {
  std::lock_guard lock(FMutex);
  const auto found = FWindows.find(window);
  // Repeating the current state changes nothing; otherwise a second call with true would count
  // each block twice.
  if (found == FWindows.end() || found->second.modal == modal) return;
  Window& state = found->second;
  if (!modal) {
    ReleaseLocked(window, state);
    return;
  }
  state.modal = true;
  FEvents.push_back(Plain(Kind::Modal, window, 1));
  // Counts rather than flags let modal windows overlap. With 1, 2 and 3 visible, making 2 modal
  // sets 1 and 3 to 1; making 3 modal then raises 1 to 2 and 2 to 1. Releasing 2 leaves 1 still
  // blocked, with a count of 1.
  for (auto& [other, otherState] : FWindows) {
    if (other == window || !otherState.visible) continue;
    ++otherState.blockCount;
    state.blocking.push_back(other);
    FEvents.push_back(Plain(Kind::Blocked, other, otherState.blockCount));
  }
}

// The caller holds FMutex. The counts are undone from the list saved when blocking began, not from
// present visibility, so each increment is matched by one decrement even if windows were shown or
// hidden since.
void ScriptedRecorder::ReleaseLocked(int window, Window& state) {
  if (!state.modal) return;
  state.modal = false;
  FEvents.push_back(Plain(Kind::Modal, window, 0));
  for (int other : state.blocking) {
    const auto found = FWindows.find(other);
    if (found == FWindows.end()) continue;  // destroyed while blocked
    --found->second.blockCount;
    FEvents.push_back(Plain(Kind::Blocked, other, found->second.blockCount));
  }
  state.blocking.clear();
}

// An unknown or destroyed window reads as 0, the same as a free one.
int ScriptedRecorder::BlockCount(int window) const {
  std::lock_guard lock(FMutex);
  const auto found = FWindows.find(window);
  return found != FWindows.end() ? found->second.blockCount : 0;
}

void ScriptedRecorder::SetStatusEvents(int window, IStatusViewEvents* events) {
  std::lock_guard lock(FMutex);
  const auto found = FWindows.find(window);
  if (found != FWindows.end()) found->second.statusEvents = events;
}

void ScriptedRecorder::SetProgressEvents(int window, IProgressViewEvents* events) {
  std::lock_guard lock(FMutex);
  const auto found = FWindows.find(window);
  if (found != FWindows.end()) found->second.progressEvents = events;
}

IProgressViewEvents* ScriptedRecorder::ProgressEvents(int window) const {
  std::lock_guard lock(FMutex);
  // The map is sorted by number, so walking it backwards meets the newest window first. With
  // handlers on 1 and 2 but none on 3, asking for 0 gives that of 2, while asking for 3 gives
  // null.
  for (auto it = FWindows.rbegin(); it != FWindows.rend(); ++it) {
    if ((window == 0 || it->first == window) && it->second.progressEvents) {
      return it->second.progressEvents;
    }
  }
  return nullptr;
}

void ScriptedRecorder::SetSettingsPresenter(int window, ISettingsFormPresenter* presenter) {
  std::lock_guard lock(FMutex);
  const auto found = FWindows.find(window);
  if (found != FWindows.end()) found->second.settingsPresenter = presenter;
}

IStatusViewEvents* ScriptedRecorder::StatusEvents(int window) const {
  std::lock_guard lock(FMutex);
  for (auto it = FWindows.rbegin(); it != FWindows.rend(); ++it) {
    if ((window == 0 || it->first == window) && it->second.statusEvents) {
      return it->second.statusEvents;
    }
  }
  return nullptr;
}

ISettingsFormPresenter* ScriptedRecorder::SettingsPresenter(int window) const {
  std::lock_guard lock(FMutex);
  for (auto it = FWindows.rbegin(); it != FWindows.rend(); ++it) {
    if ((window == 0 || it->first == window) && it->second.settingsPresenter) {
      return it->second.settingsPresenter;
    }
  }
  return nullptr;
}

// A queued answer is used up, first in first out; the default stays for later calls. With 6 queued
// and 2 as default, the calls give 6, 2, 2.
int ScriptedRecorder::Answer(int safeAnswer) {
  std::lock_guard lock(FMutex);
  if (!FAnswers.empty()) {
    const int answer = FAnswers.front();
    FAnswers.pop_front();
    return answer;
  }
  return FDefaultAnswer ? *FDefaultAnswer : safeAnswer;
}

void ScriptedRecorder::QueueAnswer(int answer) {
  std::lock_guard lock(FMutex);
  FAnswers.push_back(answer);
}

// Being optional, the default can be 0 and still count as set; an empty one brings back the
// caller's safeAnswer.
void ScriptedRecorder::SetDefaultAnswer(std::optional<int> answer) {
  std::lock_guard lock(FMutex);
  FDefaultAnswer = answer;
}

void ScriptedRecorder::SetEventSource(std::function<void()> source) {
  std::lock_guard lock(FMutex);
  FEventSource = std::move(source);
}

bool ScriptedRecorder::HasEventSource() const {
  std::lock_guard lock(FMutex);
  return static_cast<bool>(FEventSource);
}

// Hands out a copy to run after the lock is released. The turn counts even when no source is set,
// and the caller must then not call the result, as an empty std::function throws.
std::function<void()> ScriptedRecorder::TakeEventTurn() {
  std::lock_guard lock(FMutex);
  ++FProcessEventsCount;
  return FEventSource;
}

int ScriptedRecorder::ProcessEventsCount() const {
  std::lock_guard lock(FMutex);
  return FProcessEventsCount;
}

// Both kinds of dialog share one stack, each entry with one pointer set. While an error dialog is
// on top, ActiveDialog gives null even if a message dialog lies beneath it.
void ScriptedRecorder::PushDialog(IMessageDialogPresenter* presenter) {
  std::lock_guard lock(FMutex);
  FDialogs.push_back({presenter, nullptr});
}

void ScriptedRecorder::PushDialog(IErrorDialogPresenter* presenter) {
  std::lock_guard lock(FMutex);
  FDialogs.push_back({nullptr, presenter});
}

// Takes off the newest entry of either kind, so dialogs must close in the reverse order of
// opening. An empty stack is left alone.
void ScriptedRecorder::PopDialog() {
  std::lock_guard lock(FMutex);
  if (!FDialogs.empty()) FDialogs.pop_back();
}

IMessageDialogPresenter* ScriptedRecorder::ActiveDialog() const {
  std::lock_guard lock(FMutex);
  return FDialogs.empty() ? nullptr : FDialogs.back().message;
}

IErrorDialogPresenter* ScriptedRecorder::ActiveErrorDialog() const {
  std::lock_guard lock(FMutex);
  return FDialogs.empty() ? nullptr : FDialogs.back().error;
}

void ScriptedRecorder::SetClipboardText(const std::string& text) {
  std::lock_guard lock(FMutex);
  FClipboard = text;
  ScriptedEvent event{Kind::Clipboard};
  event.text = text;
  FEvents.push_back(std::move(event));
}

std::string ScriptedRecorder::ClipboardText() const {
  std::lock_guard lock(FMutex);
  return FClipboard;
}
