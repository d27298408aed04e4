#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ui/ErrorDialogView.h"
#include "ui/MessageDialogView.h"
#include "ui/SettingsFormView.h"
#include "ui/StatusView.h"

// One thing a scripted toolkit was asked to show.
struct ScriptedEvent {
  enum class Kind {
    WindowCreated,  // a new view; `window` is its number
    WindowDestroyed,
    Caption,        // text: the caption
    StatusText,     // text: the status line
    Max,            // value: the bar maximum
    Position,       // value: the bar position
    Detail,         // text: the detail beside a progress window's status line
    Summary,        // text: the line a progress window leaves when the work is done
    Overall,        // text: a progress window's line of the whole work; value: its byte percent
    CancelEnabled,  // value: 1 when a progress window offers its cancel button, 0 when not
    Shown,
    Hidden,
    Painted,
    MessageBox,         // text, caption, value: the flags; answer: the button given
    Cursor,             // value: the cursor
    CaptionLine,        // text: the caption line of a status window
    Info,               // text: the information text of a status window
    ProgressMode,       // value: 1 for a bar with a position, 0 for a marquee
    Buttons,            // value: kStatusFormCancelButton | kStatusFormBackgroundButton shown
    Modal,              // value: 1 when the window starts blocking the others, 0 when it stops
    Blocked,            // `window` is blocked by `value` modal windows now (0: free again)
    Dialog,             // text, caption, dialog: a message dialog; answer: its modal result
    ErrorDialog,        // errorDialog as it was answered; answer: its modal result
    SettingsShown,      // settings: the settings model when the window was shown
    SettingsRefreshed,  // settings: the settings model when the view was told to redraw
    Clipboard,          // text: what was placed on the clipboard
    BroughtToFront,     // the instance message raised the main window
  };

  // Every member but the kind has a default, so that an event lists only
  // what it carries.
  Kind kind;
  int window = 0;  // 1, 2, ... in order of creation; 0 for dialogs, the cursor, the clipboard
  std::string text{};
  std::string caption{};
  int value = 0;
  int answer = 0;
  std::optional<TMessageDialogModel> dialog{};
  std::optional<TErrorDialogModel> errorDialog{};
  std::optional<TSettingsFormModel> settings{};
};

// The record shared by a scripted toolkit and its views: the events in
// order, the queue of answers, the windows that live, which of them are
// visible, and which block which. Every method may be called from any
// thread; the presenters and event handlers it hands out belong to the main
// thread.
class ScriptedRecorder {
 public:
  void Add(ScriptedEvent event);
  std::vector<ScriptedEvent> Events() const;
  void ClearEvents();

  // A new window: its number, recorded as WindowCreated.
  int NewWindow();
  // Records WindowDestroyed and forgets the window: a modal window lets go
  // of the windows it blocks, and later releases skip this one.
  void DestroyWindow(int window);
  void SetVisible(int window, bool visible);
  // Starts or stops `window` blocking the other visible windows (records
  // Modal and one Blocked per window whose count changes).
  void SetModal(int window, bool modal);
  int BlockCount(int window) const;

  void SetStatusEvents(int window, IStatusViewEvents* events);
  void SetProgressEvents(int window, IProgressViewEvents* events);
  void SetSettingsPresenter(int window, ISettingsFormPresenter* presenter);
  // The handler of the window, or of the newest live window of that kind
  // when `window` is 0; null when there is none.
  IStatusViewEvents* StatusEvents(int window) const;
  IProgressViewEvents* ProgressEvents(int window) const;
  ISettingsFormPresenter* SettingsPresenter(int window) const;

  // The next queued answer, else the default answer, else `safeAnswer`.
  int Answer(int safeAnswer);
  void QueueAnswer(int answer);
  void SetDefaultAnswer(std::optional<int> answer);

  void SetEventSource(std::function<void()> source);
  bool HasEventSource() const;
  // Counts a turn of the toolkit's events and returns the event source.
  std::function<void()> TakeEventTurn();
  int ProcessEventsCount() const;

  // The dialogs being shown, newest last.
  void PushDialog(IMessageDialogPresenter* presenter);
  void PushDialog(IErrorDialogPresenter* presenter);
  void PopDialog();
  IMessageDialogPresenter* ActiveDialog() const;
  IErrorDialogPresenter* ActiveErrorDialog() const;

  void SetClipboardText(const std::string& text);
  std::string ClipboardText() const;

 private:
  struct Window {
    bool visible = false;
    int blockCount = 0;
    std::vector<int> blocking;  // the windows this one blocks, while modal
    bool modal = false;
    IStatusViewEvents* statusEvents = nullptr;
    IProgressViewEvents* progressEvents = nullptr;
    ISettingsFormPresenter* settingsPresenter = nullptr;
  };
  struct ActiveDialogEntry {
    IMessageDialogPresenter* message = nullptr;
    IErrorDialogPresenter* error = nullptr;
  };

  void ReleaseLocked(int window, Window& state);

  mutable std::mutex FMutex;
  std::vector<ScriptedEvent> FEvents;
  std::deque<int> FAnswers;
  std::optional<int> FDefaultAnswer;
  std::function<void()> FEventSource;
  int FProcessEventsCount = 0;
  int FLastWindow = 0;
  std::map<int, Window> FWindows;
  std::vector<ActiveDialogEntry> FDialogs;
  std::string FClipboard;
};
