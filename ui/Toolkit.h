#pragma once

#include <memory>
#include <string>

// The mouse cursor of the whole application, with the platform's numbers.
enum TCursor { crDefault = 0, crHourGlass = -11 };

// A window drawn by a toolkit. The form class that owns the view keeps the
// window's behaviour and state and tells the view what to show; the view
// only renders. Destroying the view removes the window. Main thread only.
class IWindowView {
 public:
  virtual ~IWindowView() = default;

  virtual void SetCaption(const std::string& caption) = 0;
  // Makes the window visible without waiting for anything (not modal).
  virtual void Show() = 0;
  virtual void Hide() = 0;
  // Paints the window now instead of at the next turn of the event loop.
  virtual void Repaint() = 0;
};

// What the user does on the progress window, reported by its view on the
// main thread.
class IProgressViewEvents {
 public:
  virtual ~IProgressViewEvents() = default;
  // The cancel button was pressed.
  virtual void CancelClicked() = 0;
  // The window's frame was asked to close the window (its close box, the
  // window manager); the window stays open unless its owner closes it.
  virtual void CloseAsked() = 0;
};

// The view of the progress window: a status line and a bar from 0 to a
// maximum. The owner keeps position within 0..max before it calls.
class IProgressView : public IWindowView {
 public:
  virtual void SetStatusText(const std::string& text) = 0;
  virtual void SetMax(int max) = 0;
  virtual void SetPosition(int position) = 0;
  // A second text beside the status line (the bytes and rate of a long
  // file); empty takes it away.
  virtual void SetDetail(const std::string& text) = 0;
  // The line of the whole work (bytes done and to do, rate, time left);
  // empty takes it away. `bytePercent` is the share of the bytes done, 0 to
  // 100, or -1 when the whole is not known.
  virtual void SetOverall(const std::string& text, int bytePercent) = 0;
  // Whether the window offers its cancel button (a view without one, such as
  // a terminal, leaves the cancel to Ctrl-C).
  virtual void SetCancelEnabled(bool enabled) = 0;
  // The line that stays once the work is done, where a line can stay (a
  // terminal); a window that goes away shows nothing of it.
  virtual void ShowSummary(const std::string& text) = 0;
};

class IStatusView;
class IStatusViewEvents;
class IMessageDialogView;
class IMessageDialogPresenter;
class IErrorDialogView;
class IErrorDialogPresenter;
class ISettingsFormView;
class ISettingsFormPresenter;

// What a widget toolkit does for the user-interface seam. Every window kind
// has a view made by the toolkit (Create...View), while the window's
// behaviour lives in its form class, so all toolkits behave alike; a modal
// dialog view answers with the modal result. A view that reports the
// user's actions gets the form's presenter or event handler, which must
// outlive the view. The toolkit in use is process-wide
// (SetToolkit/GetToolkit).
//
// Thread-safety: WakeUp may be called from any thread; everything else
// belongs to the main thread.
class IToolkit {
 public:
  virtual ~IToolkit() = default;

  // Handles the toolkit's pending events (input, painting) without waiting.
  virtual void ProcessEvents() = 0;

  // Blocks until the toolkit has events to handle, WakeUp is called, or
  // `timeoutMs` milliseconds have passed. A WakeUp that came before the call
  // makes it return at once.
  virtual void WaitForEvents(int timeoutMs) = 0;

  // Any thread. The application has work for the main thread: a waiting
  // WaitForEvents returns. A toolkit that runs loops of its own (modal
  // windows) must also call Application().RunPostedWork() from them soon
  // after, so that work sent by other threads is not held up by a dialog.
  virtual void WakeUp() = 0;

  // A plain message box: text, caption and the platform's message box flags
  // (MB_*, ui/MessageBox.h). Returns the button chosen (ID*). A toolkit that
  // cannot ask answers with SafeMessageBoxAnswer(flags) and never blocks.
  virtual int ShowMessageBox(const std::string& text, const std::string& caption,
                             unsigned flags) = 0;

  // A new, hidden progress window that reports the user's actions to
  // `events`.
  virtual std::unique_ptr<IProgressView> CreateProgressView(IProgressViewEvents& events) = 0;

  // Whether the toolkit's windows are seen on a desktop, apart from the
  // terminal the program may have been started from.
  virtual bool ShowsDesktopWindows() const = 0;

  // A new, hidden status window of server tasks (ui/StatusView.h).
  virtual std::unique_ptr<IStatusView> CreateStatusView(IStatusViewEvents& events) = 0;

  // A message dialog for one modal showing (ui/MessageDialogView.h).
  virtual std::unique_ptr<IMessageDialogView> CreateMessageDialogView(
      IMessageDialogPresenter& presenter) = 0;

  // The server error dialog for one modal showing (ui/ErrorDialogView.h).
  virtual std::unique_ptr<IErrorDialogView> CreateErrorDialogView(
      IErrorDialogPresenter& presenter) = 0;

  // A new, hidden settings window (ui/SettingsFormView.h).
  virtual std::unique_ptr<ISettingsFormView> CreateSettingsFormView(
      ISettingsFormPresenter& presenter) = 0;

  // Places `text` on the clipboard as text. A toolkit without a clipboard
  // shows the text instead.
  virtual void SetClipboardText(const std::string& text) = 0;

  virtual void SetCursor(TCursor cursor) = 0;

  // The instance message: restores the application's main window if it is
  // minimised and brings it to the front. A toolkit without windows has
  // nothing to raise.
  virtual void BringToFront() = 0;
};

// Makes `toolkit` the toolkit of the process; nullptr removes it. The seam
// has no toolkit of its own: the program's entry installs one. Main thread,
// normally once at start; views already made keep working with their own
// toolkit.
void SetToolkit(std::shared_ptr<IToolkit> toolkit);

// The toolkit in use. Throws std::logic_error when none is installed. Any
// thread.
std::shared_ptr<IToolkit> GetToolkit();

// The toolkit in use, or null when none is installed. Any thread.
std::shared_ptr<IToolkit> FindToolkit();
