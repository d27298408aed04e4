/*
 * Connects the application's message loop and its forms to Qt. ProcessEvents and WaitForEvents
 * turn Qt's loop from outside, and WakeUp ends a wait by posting an event to the Waker. During
 * RunModal Qt's own loop is in charge, so FModalDepth tells the Waker to run the posted work
 * itself, and a timer does the idle work. Message boxes go through RunModal, and the Create
 * methods hand out views that the caller owns.
 */
#include "ui/qt/QtToolkit.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "platform/ChildProbe.h"
#include "ui/Application.h"
#include "ui/MessageBox.h"
#include "ui/qt/QtErrorDialog.h"
#include "ui/qt/QtMessageDialog.h"
#include "ui/qt/QtProgressWindow.h"
#include "ui/qt/QtSettingsWindow.h"
#include "ui/qt/QtStatusWindow.h"
#include "ui/qt/QtWindowBlocker.h"

namespace {

const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::User + 17);

QMessageBox::Icon BoxIcon(unsigned flags) {
  switch (MessageBoxIcon(flags)) {
    case TMessageBoxIcon::Error:
      return QMessageBox::Critical;
    case TMessageBoxIcon::Question:
      return QMessageBox::Question;
    case TMessageBoxIcon::Warning:
      return QMessageBox::Warning;
    case TMessageBoxIcon::Information:
      return QMessageBox::Information;
    case TMessageBoxIcon::None:
      break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

// Receives the wake-up posted by WakeUp. Inside a modal dialog's loop it
// serves the application's queue, since nobody else does then.
class QtToolkit::Waker : public QObject {
 public:
  explicit Waker(QtToolkit& toolkit) : FToolkit(toolkit) {}
  // True while a wake-up is queued, so that many WakeUp calls share one event.
  std::atomic<bool> posted{false};

 protected:
  bool event(QEvent* event) override {
    if (event->type() != kWakeEvent) return QObject::event(event);
    // Cleared before the work runs: a WakeUp that arrives during the work then posts a new event
    // instead of being lost.
    posted = false;
    // At depth 0 the event has done its job by ending the wait, and the queue is left to the
    // message loop.
    if (FToolkit.FModalDepth > 0) Application().RunPostedWork();
    return true;
  }

 private:
  QtToolkit& FToolkit;
};

QtToolkit::QtToolkit(int& argc, char** argv) {
  // An existing QApplication is used but not owned, so the destructor leaves it alone.
  if (!QApplication::instance()) FOwnedApplication = std::make_unique<QApplication>(argc, argv);
  FWaker = std::make_unique<Waker>(*this);
  FBlocker = std::make_unique<QtWindowBlocker>();
}

QtToolkit::~QtToolkit() {
  // The blocker and the waker are QObjects that work with the application object, so they go
  // before it.
  FBlocker.reset();
  FWaker.reset();
  FOwnedApplication.reset();
}

void QtToolkit::ProcessEvents() {
  // When called by hand, processEvents leaves deferred deletions in the queue, hence the second
  // call.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  // Windows closed by their own handlers are deleted here.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void QtToolkit::WaitForEvents(int timeoutMs) {
  // The wait below ends only when an event arrives; the timer supplies one after timeoutMs if
  // nothing else happens.
  QTimer timeout;
  timeout.setSingleShot(true);
  timeout.start(timeoutMs);
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void QtToolkit::WakeUp() {
  // Only the caller that turns the flag from false to true posts; the others rely on the event
  // already queued.
  if (FWaker->posted.exchange(true)) return;
  QCoreApplication::postEvent(FWaker.get(), new QEvent(kWakeEvent));
}

int QtToolkit::RunModal(QDialog& dialog) {
  // A count and not a flag, since a modal dialog can open another: closing the inner one takes it
  // from 2 to 1, and the Waker goes on serving the outer one.
  ++FModalDepth;
  // Work queued before the dialog opened runs from its loop as well.
  WakeUp();
  QTimer idle;
  idle.setInterval(TApplication::kIdleIntervalMs);
  QObject::connect(&idle, &QTimer::timeout, &dialog, [&dialog] {
    Application().ProcessMessages();
    // reject makes exec return. The visibility test leaves alone a dialog that is already closed.
    if (Application().Terminated() && dialog.isVisible()) dialog.reject();
  });
  idle.start();
  // The depth must drop on both ways out; if it stayed up, the Waker would go on running posted
  // work with no dialog open.
  try {
    int result = dialog.exec();
    --FModalDepth;
    return result;
  } catch (...) {
    --FModalDepth;
    throw;
  }
}

int QtToolkit::ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  QMessageBox box(BoxIcon(flags), QString::fromStdString(caption), QString::fromStdString(text));
  const std::vector<int> buttons = MessageBoxButtons(flags);
  // The buttons are custom ones, so the answer is found from the clicked button through this map,
  // not from the result of exec.
  std::map<QAbstractButton*, int> ids;
  QPushButton* cancel = nullptr;
  for (int id : buttons) {
    QPushButton* button =
        box.addButton(QString::fromStdString(MessageBoxButtonCaption(id)), QMessageBox::ActionRole);
    ids[button] = id;
    if (id == DefaultMessageBoxButton(flags)) box.setDefaultButton(button);
    if (id == IDCANCEL) cancel = button;
  }
  // Escape and the close box answer Cancel, or the only button of a box
  // that has one.
  if (cancel) {
    box.setEscapeButton(cancel);
  } else if (buttons.size() == 1) {
    box.setEscapeButton(box.buttons().front());
  }
  RunModal(box);
  auto found = ids.find(box.clickedButton());
  // When the box ends without one of its buttons clicked, as it can when RunModal rejects it, the
  // answer is derived from the flags.
  return found != ids.end() ? found->second : SafeMessageBoxAnswer(flags);
}

std::unique_ptr<IProgressView> QtToolkit::CreateProgressView(IProgressViewEvents& events) {
  return std::make_unique<QtProgressView>(events);
}

bool QtToolkit::ShowsDesktopWindows() const { return true; }

std::unique_ptr<IStatusView> QtToolkit::CreateStatusView(IStatusViewEvents& events) {
  return std::make_unique<QtStatusView>(*FBlocker, events);
}

std::unique_ptr<IMessageDialogView> QtToolkit::CreateMessageDialogView(
    IMessageDialogPresenter& presenter) {
  return std::make_unique<QtMessageDialogView>(*this, presenter);
}

std::unique_ptr<IErrorDialogView> QtToolkit::CreateErrorDialogView(
    IErrorDialogPresenter& presenter) {
  return std::make_unique<QtErrorDialogView>(*this, presenter);
}

std::unique_ptr<ISettingsFormView> QtToolkit::CreateSettingsFormView(
    ISettingsFormPresenter& presenter) {
  auto view = std::make_unique<QtSettingsView>(presenter);
  // FMainWindow is a QPointer and becomes null by itself when the window is deleted.
  SetMainWindow(view->Window());
  return view;
}

void QtToolkit::SetClipboardText(const std::string& text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

void QtToolkit::SetCursor(TCursor cursor) {
  const bool wait = cursor == crHourGlass;
  // Qt stacks override cursors, so one set must match one restore. Two hourglass calls followed by
  // a normal one give a single set and a single restore.
  if (wait == FWaitCursor) return;
  FWaitCursor = wait;
  if (wait) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

void QtToolkit::BringToFront() {
  std::vector<QWidget*> windows;
  if (FMainWindow && FMainWindow->isVisible()) {
    windows.push_back(FMainWindow);
  } else {
    // No main window (an update without the dialog): its visible windows.
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (window->isVisible()) windows.push_back(window);
    }
  }
  for (QWidget* window : windows) {
    // raise does not bring back a minimized window, so it is restored first.
    if (window->isMinimized()) window->showNormal();
    window->raise();
    window->activateWindow();
  }
}

bool QtDisplayAvailable(int argc, char** argv) {
  return platform::RunInChildProcess(
             [&] {
               // QGuiApplication takes the count by reference and may change it, so it gets a
               // local copy. The child reaches the 0 only if the constructor returns.
               int count = argc;
               QGuiApplication probe(count, argv);
               return 0;
             },
             /*quiet=*/true) == 0;
}
