#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ui/Toolkit.h"
#include "ui/WakeSignal.h"

// One thing a scripted toolkit was asked to show.
struct ScriptedEvent {
  enum class Kind {
    WindowCreated,  // a new view; `window` is its number
    WindowDestroyed,
    Caption,     // text: the caption
    StatusText,  // text: the status line
    Max,         // value: the bar maximum
    Position,    // value: the bar position
    Shown,
    Hidden,
    Painted,
    MessageBox,  // text, caption, value: the flags; answer: the button given
    Cursor,      // value: the cursor
  };

  Kind kind;
  int window = 0;  // 1, 2, ... in order of creation; 0 for message boxes and the cursor
  std::string text;
  std::string caption;
  int value = 0;
  int answer = 0;
};

// A toolkit for tests: records everything it is asked to show, in order,
// and answers message boxes from a queue the test fills; with the queue
// empty it gives the default answer, else the safe answer of the box.
// A test may also hand it an event source that ProcessEvents calls, to act
// as the user inside a window's loop.
//
// Shared by the test and the process (SetToolkit). Every method may be called
// from any thread; the views it makes belong to the main thread.
class ScriptedToolkit : public IToolkit {
 public:
  ScriptedToolkit();
  ~ScriptedToolkit() override;

  void ProcessEvents() override;
  void WaitForEvents(int timeoutMs) override { FWake.Wait(timeoutMs); }
  void WakeUp() override { FWake.Notify(); }
  int ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  std::unique_ptr<IProgressView> CreateProgressView() override;
  void SetCursor(TCursor cursor) override;

  // The answer of the next message box.
  void QueueAnswer(int answer);
  // The answer when the queue is empty; none (the default) means the safe
  // answer of each box.
  void SetDefaultAnswer(std::optional<int> answer);
  void SetEventSource(std::function<void()> source);

  std::vector<ScriptedEvent> Events() const;
  // The events of one kind, in order.
  std::vector<ScriptedEvent> Events(ScriptedEvent::Kind kind) const;
  void ClearEvents();
  int ProcessEventsCount() const;

  // The record shared by the toolkit and its views.
  class Recorder;

 private:
  std::shared_ptr<Recorder> FRecorder;
  WakeSignal FWake;
};
