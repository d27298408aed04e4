/*
 * Records toolkit calls as a list of events and plays back prepared answers. The toolkit and its
 * progress views share one Recorder, whose mutex guards the events, answers, event source and
 * counters. Views tag their events with their window number, so calls from several windows can be
 * told apart in one sequence. Shared ownership lets a view outlive the toolkit and still record
 * its own destruction.
 */
#include "ui/ScriptedToolkit.h"

#include <algorithm>
#include <iterator>

#include "ui/MessageBox.h"

// Add, NewWindow and Answer lock FMutex themselves, and the mutex is not recursive. Code that
// already holds it must use the fields directly, as the toolkit's methods do.
class ScriptedToolkit::Recorder {
 public:
  void Add(ScriptedEvent event) {
    std::lock_guard lock(FMutex);
    FEvents.push_back(std::move(event));
  }

  int NewWindow() {
    std::lock_guard lock(FMutex);
    // The number is taken and the event added under one lock, so WindowCreated events stand in
    // number order.
    const int window = ++FLastWindow;
    FEvents.push_back({ScriptedEvent::Kind::WindowCreated, window, "", "", 0, 0});
    return window;
  }

  int Answer(unsigned flags) {
    std::lock_guard lock(FMutex);
    // Queued answers come first and each serves one box. With 6 queued and a default of 2, the
    // first box gets 6 and later ones get 2.
    if (!FAnswers.empty()) {
      const int answer = FAnswers.front();
      FAnswers.pop_front();
      return answer;
    }
    return FDefaultAnswer ? *FDefaultAnswer : SafeMessageBoxAnswer(flags);
  }

  mutable std::mutex FMutex;
  std::vector<ScriptedEvent> FEvents;
  std::deque<int> FAnswers;
  std::optional<int> FDefaultAnswer;
  std::function<void()> FEventSource;
  int FProcessEventsCount = 0;
  int FLastWindow = 0;
};

namespace {

using Kind = ScriptedEvent::Kind;

class ScriptedProgressView : public IProgressView {
 public:
  // FRecorder must stay declared before FWindow: members are initialised in declaration order, and
  // NewWindow is called through the pointer just moved in.
  explicit ScriptedProgressView(std::shared_ptr<ScriptedToolkit::Recorder> recorder)
      : FRecorder(std::move(recorder)), FWindow(FRecorder->NewWindow()) {}
  ~ScriptedProgressView() override { Record(Kind::WindowDestroyed); }

  void SetCaption(const std::string& caption) override { Record(Kind::Caption, caption); }
  void SetStatusText(const std::string& text) override { Record(Kind::StatusText, text); }
  void SetMax(int max) override { Record(Kind::Max, "", max); }
  void SetPosition(int position) override { Record(Kind::Position, "", position); }
  void Show() override { Record(Kind::Shown); }
  void Hide() override { Record(Kind::Hidden); }
  void Repaint() override { Record(Kind::Painted); }

 private:
  void Record(Kind kind, const std::string& text = "", int value = 0) {
    FRecorder->Add({kind, FWindow, text, "", value, 0});
  }

  std::shared_ptr<ScriptedToolkit::Recorder> FRecorder;
  int FWindow;
};

}  // namespace

ScriptedToolkit::ScriptedToolkit() : FRecorder(std::make_shared<Recorder>()) {}

ScriptedToolkit::~ScriptedToolkit() = default;

void ScriptedToolkit::ProcessEvents() {
  std::function<void()> source;
  {
    std::lock_guard lock(FRecorder->FMutex);
    ++FRecorder->FProcessEventsCount;
    // The source is copied under the lock but called after it is released. It may call QueueAnswer
    // or Events, which take the same mutex and would deadlock otherwise. The copy also stays valid
    // if the source replaces itself through SetEventSource.
    source = FRecorder->FEventSource;
  }
  if (source) source();
}

int ScriptedToolkit::ShowMessageBox(const std::string& text, const std::string& caption,
                                    unsigned flags) {
  // The answer is picked first because the recorded event includes it.
  const int answer = FRecorder->Answer(flags);
  FRecorder->Add({Kind::MessageBox, 0, text, caption, static_cast<int>(flags), answer});
  return answer;
}

std::unique_ptr<IProgressView> ScriptedToolkit::CreateProgressView() {
  return std::make_unique<ScriptedProgressView>(FRecorder);
}

void ScriptedToolkit::SetCursor(TCursor cursor) {
  FRecorder->Add({Kind::Cursor, 0, "", "", cursor, 0});
}

void ScriptedToolkit::QueueAnswer(int answer) {
  std::lock_guard lock(FRecorder->FMutex);
  FRecorder->FAnswers.push_back(answer);
}

void ScriptedToolkit::SetDefaultAnswer(std::optional<int> answer) {
  std::lock_guard lock(FRecorder->FMutex);
  FRecorder->FDefaultAnswer = answer;
}

void ScriptedToolkit::SetEventSource(std::function<void()> source) {
  std::lock_guard lock(FRecorder->FMutex);
  FRecorder->FEventSource = std::move(source);
}

// Returns a copy, so the caller can walk it while other threads go on recording.
std::vector<ScriptedEvent> ScriptedToolkit::Events() const {
  std::lock_guard lock(FRecorder->FMutex);
  return FRecorder->FEvents;
}

std::vector<ScriptedEvent> ScriptedToolkit::Events(ScriptedEvent::Kind kind) const {
  std::lock_guard lock(FRecorder->FMutex);
  std::vector<ScriptedEvent> result;
  std::copy_if(FRecorder->FEvents.begin(), FRecorder->FEvents.end(), std::back_inserter(result),
               [kind](const ScriptedEvent& event) { return event.kind == kind; });
  return result;
}

// Only the events go. Queued answers, the default, the call count and the window numbering carry
// on: after windows 1 and 2 the next is still 3.
void ScriptedToolkit::ClearEvents() {
  std::lock_guard lock(FRecorder->FMutex);
  FRecorder->FEvents.clear();
}

int ScriptedToolkit::ProcessEventsCount() const {
  std::lock_guard lock(FRecorder->FMutex);
  return FRecorder->FProcessEventsCount;
}
