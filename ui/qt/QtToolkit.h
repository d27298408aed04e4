#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <memory>

#include "ui/Toolkit.h"

class QApplication;
class QDialog;
class QtWindowBlocker;

// The toolkit of a run with a display: every window of the forms as a Qt
// widget. The application's message loop turns through Qt's event loop
// (ProcessEvents, WaitForEvents); modal dialogs run Qt's own loop and serve
// the application's queue from it, so work sent by other threads is not held
// up by an open dialog.
//
// Makes the process's QApplication when there is none yet and owns it then.
// Shared by the process (SetToolkit). WakeUp from any thread; the rest on
// the main thread, the thread that made it.
class QtToolkit : public IToolkit {
 public:
  // `argc` and `argv` must outlive the toolkit (Qt keeps references).
  QtToolkit(int& argc, char** argv);
  ~QtToolkit() override;

  void ProcessEvents() override;
  void WaitForEvents(int timeoutMs) override;
  void WakeUp() override;
  int ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  std::unique_ptr<IProgressView> CreateProgressView(IProgressViewEvents& events) override;
  bool ShowsDesktopWindows() const override;
  std::unique_ptr<IStatusView> CreateStatusView(IStatusViewEvents& events) override;
  std::unique_ptr<IMessageDialogView> CreateMessageDialogView(
      IMessageDialogPresenter& presenter) override;
  std::unique_ptr<IErrorDialogView> CreateErrorDialogView(
      IErrorDialogPresenter& presenter) override;
  std::unique_ptr<ISettingsFormView> CreateSettingsFormView(
      ISettingsFormPresenter& presenter) override;
  // On this platform the clipboard takes text as UTF-8 (every reader gets
  // the Cyrillic letters as they are), so no locale mark goes with it: the
  // clipboard has no such format here.
  void SetClipboardText(const std::string& text) override;
  void SetCursor(TCursor cursor) override;
  void BringToFront() override;

  // Shows `dialog` modally (its exec) with the application's queue served
  // from inside its loop and the idle work of the message loop done at the
  // idle interval; when the application is terminated meanwhile (a shutdown
  // signal), the dialog is rejected. Returns the result of exec.
  int RunModal(QDialog& dialog);

  QtWindowBlocker& Blocker() { return *FBlocker; }
  // The window the instance message raises: the settings window while it is
  // open.
  void SetMainWindow(QWidget* window) { FMainWindow = window; }

 private:
  class Waker;

  std::unique_ptr<QApplication> FOwnedApplication;
  std::unique_ptr<Waker> FWaker;
  std::unique_ptr<QtWindowBlocker> FBlocker;
  QPointer<QWidget> FMainWindow;
  int FModalDepth = 0;
  bool FWaitCursor = false;
};

// True when a Qt application can be started on the display the environment
// names. Tried in a copy of the process, since Qt ends a process whose
// display does not open; call it before starting other threads.
bool QtDisplayAvailable(int argc, char** argv);
