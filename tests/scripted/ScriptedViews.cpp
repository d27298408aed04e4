/*
 * Stands in for real windows and dialogs by writing what they are told to the shared recorder.
 * Progress, status and settings views build on ScriptedWindow, which takes a number from the
 * recorder when built, stamps it on their events and reports the window's end when destroyed. The
 * two dialogs have no number: their ShowModal registers the presenter as the active dialog, runs
 * the event source once, then reads the model, takes an answer and records both. Code outside
 * reaches the classes through the factory functions at the end.
 */
#include "tests/scripted/ScriptedViews.h"

#include <functional>
#include <utility>

#include "jobs/StatusFormIntf.h"

namespace {

using Kind = ScriptedEvent::Kind;

// A window with a number of its own in the record.
class ScriptedWindow {
 protected:
  // The number is asked of the member, because the parameter has already been moved from and is
  // null by then.
  explicit ScriptedWindow(std::shared_ptr<ScriptedRecorder> recorder)
      : FRecorder(std::move(recorder)), FWindow(FRecorder->NewWindow()) {}
  // Protected and not virtual: views are owned through their interface pointers, and nothing
  // deletes one through this base.
  ~ScriptedWindow() { FRecorder->DestroyWindow(FWindow); }

  // Flags travel in value as 1 or 0, and events without text leave it empty.
  void Record(Kind kind, const std::string& text = "", int value = 0) {
    ScriptedEvent event{kind};
    event.window = FWindow;
    event.text = text;
    event.value = value;
    FRecorder->Add(std::move(event));
  }
  // Visibility changes before the event is added, so once Shown is in the list the recorder
  // already has the window as visible. RecordHidden keeps the same order.
  void RecordShown() {
    FRecorder->SetVisible(FWindow, true);
    Record(Kind::Shown);
  }
  void RecordHidden() {
    FRecorder->SetVisible(FWindow, false);
    Record(Kind::Hidden);
  }

  // Must stay declared before FWindow: members are initialised in declaration order, and FWindow's
  // initialiser calls through this pointer.
  std::shared_ptr<ScriptedRecorder> FRecorder;
  int FWindow;
};

class ScriptedProgressView : public IProgressView, private ScriptedWindow {
 public:
  ScriptedProgressView(std::shared_ptr<ScriptedRecorder> recorder, IProgressViewEvents& events)
      : ScriptedWindow(std::move(recorder)) {
    // The recorder gets a plain pointer under this window's number, for ProgressWindow to hand
    // out. The handler must therefore outlive the view.
    FRecorder->SetProgressEvents(FWindow, &events);
  }

  void SetCaption(const std::string& caption) override { Record(Kind::Caption, caption); }
  void SetStatusText(const std::string& text) override { Record(Kind::StatusText, text); }
  void SetMax(int max) override { Record(Kind::Max, "", max); }
  void SetPosition(int position) override { Record(Kind::Position, "", position); }
  void SetDetail(const std::string& text) override { Record(Kind::Detail, text); }
  void ShowSummary(const std::string& text) override { Record(Kind::Summary, text); }
  void SetOverall(const std::string& text, int bytePercent) override {
    Record(Kind::Overall, text, bytePercent);
  }
  void SetCancelEnabled(bool enabled) override { Record(Kind::CancelEnabled, "", enabled ? 1 : 0); }
  void Show() override { RecordShown(); }
  void Hide() override { RecordHidden(); }
  void Repaint() override { Record(Kind::Painted); }
};

class ScriptedStatusView : public IStatusView, private ScriptedWindow {
 public:
  ScriptedStatusView(std::shared_ptr<ScriptedRecorder> recorder, IStatusViewEvents& events)
      : ScriptedWindow(std::move(recorder)) {
    FRecorder->SetStatusEvents(FWindow, &events);
  }

  void SetCaption(const std::string& caption) override { Record(Kind::Caption, caption); }
  void SetCaptionLine(const std::string& text) override { Record(Kind::CaptionLine, text); }
  void SetInfo(const std::string& text) override { Record(Kind::Info, text); }
  void SetProgressMode(bool progressMode) override {
    Record(Kind::ProgressMode, "", progressMode ? 1 : 0);
  }
  void SetMax(int max) override { Record(Kind::Max, "", max); }
  void SetPosition(int position) override { Record(Kind::Position, "", position); }
  void SetButtons(bool backgroundVisible, bool cancelVisible) override {
    // Both buttons share one value as bits: both visible gives the two constants combined, neither
    // gives 0.
    Record(Kind::Buttons, "",
           (backgroundVisible ? kStatusFormBackgroundButton : 0) |
               (cancelVisible ? kStatusFormCancelButton : 0));
  }
  // Kept as state in the recorder; unlike the other setters, it adds no event from here.
  void SetModal(bool modal) override { FRecorder->SetModal(FWindow, modal); }
  void Show() override { RecordShown(); }
  void Hide() override { RecordHidden(); }
  void Repaint() override { Record(Kind::Painted); }
};

// Calls pop on every way out of a dialog's showing.
struct DialogScope {
  // A borrowed reference; the shared_ptr in the dialog view is what keeps the recorder alive.
  ScriptedRecorder& recorder;
  ~DialogScope() { recorder.PopDialog(); }
};

// One turn of the toolkit's events, as a dialog's loop would take.
void TakeEventTurn(ScriptedRecorder& recorder) {
  if (std::function<void()> source = recorder.TakeEventTurn()) source();
}

class ScriptedMessageDialogView : public IMessageDialogView {
 public:
  ScriptedMessageDialogView(std::shared_ptr<ScriptedRecorder> recorder,
                            IMessageDialogPresenter& presenter)
      : FRecorder(std::move(recorder)), FPresenter(presenter) {}

  int ShowModal() override {
    FRecorder->PushDialog(&FPresenter);
    // Set up only after the push has succeeded, so each pop has its push. From here on, an
    // exception from the event source or the presenter also takes the dialog off again.
    DialogScope scope{*FRecorder};
    // The turn comes before the model is read and the answer taken, so the source can still affect
    // this very dialog. If the queue is empty and the source calls QueueAnswer(2) here, ShowModal
    // returns 2.
    TakeEventTurn(*FRecorder);
    const TMessageDialogModel& model = FPresenter.Model();
    ScriptedEvent event{Kind::Dialog};
    event.text = model.message;
    event.caption = model.caption;
    event.answer = FRecorder->Answer(SafeDialogAnswer(model.Answers()));
    event.dialog = model;
    FRecorder->Add(event);
    return event.answer;
  }

 private:
  std::shared_ptr<ScriptedRecorder> FRecorder;
  IMessageDialogPresenter& FPresenter;
};

class ScriptedErrorDialogView : public IErrorDialogView {
 public:
  ScriptedErrorDialogView(std::shared_ptr<ScriptedRecorder> recorder,
                          IErrorDialogPresenter& presenter)
      : FRecorder(std::move(recorder)), FPresenter(presenter) {}

  void Refresh() override {
    // This view has no window number, so the event's window keeps its default, unlike the Painted
    // events of real windows.
    ScriptedEvent event{Kind::Painted};
    FRecorder->Add(std::move(event));
  }

  int ShowModal() override {
    FRecorder->PushDialog(&FPresenter);
    DialogScope scope{*FRecorder};
    // Events caused by the source during this turn, such as a Refresh, come before the ErrorDialog
    // event, which is added last.
    TakeEventTurn(*FRecorder);
    const TErrorDialogModel& model = FPresenter.Model();
    ScriptedEvent event{Kind::ErrorDialog};
    event.text = model.title;
    event.caption = model.caption;
    event.answer = FRecorder->Answer(SafeDialogAnswer(model.buttons));
    event.errorDialog = model;
    FRecorder->Add(event);
    return event.answer;
  }

 private:
  std::shared_ptr<ScriptedRecorder> FRecorder;
  IErrorDialogPresenter& FPresenter;
};

class ScriptedSettingsFormView : public ISettingsFormView, private ScriptedWindow {
 public:
  ScriptedSettingsFormView(std::shared_ptr<ScriptedRecorder> recorder,
                           ISettingsFormPresenter& presenter)
      : ScriptedWindow(std::move(recorder)), FPresenter(presenter) {
    FRecorder->SetSettingsPresenter(FWindow, &presenter);
  }

  void SetCaption(const std::string& caption) override { Record(Kind::Caption, caption); }
  // Does not use RecordShown, because the event has to carry the model. A test must look for
  // SettingsShown, not Shown, while hiding still gives the plain Hidden.
  void Show() override {
    FRecorder->SetVisible(FWindow, true);
    RecordModel(Kind::SettingsShown);
  }
  void Hide() override { RecordHidden(); }
  void Repaint() override { Record(Kind::Painted); }
  void Refresh() override { RecordModel(Kind::SettingsRefreshed); }

 private:
  // The model is asked for at the time of the call, so a change in the presenter adds nothing to
  // the record until Show or Refresh is called.
  void RecordModel(Kind kind) {
    ScriptedEvent event{kind};
    event.window = FWindow;
    event.settings = FPresenter.Model();
    FRecorder->Add(std::move(event));
  }

  ISettingsFormPresenter& FPresenter;
};

}  // namespace

// The view takes its own share of the recorder, so recording still works if the toolkit is
// destroyed before the view.
std::unique_ptr<IProgressView> MakeScriptedProgressView(std::shared_ptr<ScriptedRecorder> recorder,
                                                        IProgressViewEvents& events) {
  return std::make_unique<ScriptedProgressView>(std::move(recorder), events);
}

std::unique_ptr<IStatusView> MakeScriptedStatusView(std::shared_ptr<ScriptedRecorder> recorder,
                                                    IStatusViewEvents& events) {
  return std::make_unique<ScriptedStatusView>(std::move(recorder), events);
}

std::unique_ptr<IMessageDialogView> MakeScriptedMessageDialogView(
    std::shared_ptr<ScriptedRecorder> recorder, IMessageDialogPresenter& presenter) {
  return std::make_unique<ScriptedMessageDialogView>(std::move(recorder), presenter);
}

std::unique_ptr<IErrorDialogView> MakeScriptedErrorDialogView(
    std::shared_ptr<ScriptedRecorder> recorder, IErrorDialogPresenter& presenter) {
  return std::make_unique<ScriptedErrorDialogView>(std::move(recorder), presenter);
}

std::unique_ptr<ISettingsFormView> MakeScriptedSettingsFormView(
    std::shared_ptr<ScriptedRecorder> recorder, ISettingsFormPresenter& presenter) {
  return std::make_unique<ScriptedSettingsFormView>(std::move(recorder), presenter);
}
