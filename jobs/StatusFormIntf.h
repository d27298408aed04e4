#pragma once

#include <functional>
#include <memory>
#include <string>

// The status window of server tasks and jobs, as the task layer uses it: a
// caption line, an information text, a progress bar that is either a normal
// bar with a position (progress mode) or a marquee, and optional hide and
// cancel buttons. The window lives as long as a reference to it exists;
// dropping the last reference closes it.
//
// Modal results of ShowModal: 1 after the hide button (the work goes on in
// the background), 2 after the cancel button, Esc or the close box, 8 when
// the work itself closed the window with Close.
//
// Main thread only: job threads hand their status to the main thread first.
class IStatusForm {
 public:
  virtual ~IStatusForm() = default;

  virtual std::string GetCaption() = 0;
  virtual void SetCaption(const std::string& text) = 0;
  virtual std::string GetInfo() = 0;
  virtual void SetInfo(const std::string& text) = 0;
  // True for a normal bar showing a position, false for a marquee.
  virtual bool GetProgressMode() = 0;
  virtual void SetProgressMode(bool progressMode) = 0;
  virtual int GetMax() = 0;
  virtual void SetMax(int value) = 0;
  virtual int GetPosition() = 0;
  virtual void SetPosition(int value) = 0;
  // Shows the window modally; returns its modal result. Queued main-thread
  // work keeps running while it is shown.
  virtual int ShowModal() = 0;
  // Makes the window visible, not modal.
  virtual void Show() = 0;
  virtual void Hide() = 0;
  // Ends a modal show with result 8; otherwise hides the window.
  virtual void Close() = 0;
  // Makes the window modal without a loop of its own, blocking the other
  // windows of the thread; unsetModal undoes that (a second call does
  // nothing) and closes the window.
  virtual void setModal() = 0;
  virtual void unsetModal() = 0;
};

using IStatusFormPtr = std::shared_ptr<IStatusForm>;

// Window flags of a status window: which buttons it shows.
constexpr int kStatusFormCancelButton = 1;      // "Отмена", modal result 2
constexpr int kStatusFormBackgroundButton = 2;  // "Скрыть", modal result 1

// Makes a status window for the given window flags.
using TStatusFormFactory = std::function<IStatusFormPtr(int flags)>;

// Installs the factory of the user interface in use; returns the previous
// one. Empty returns to the built-in window-less form. Main thread.
TStatusFormFactory SetStatusFormFactory(TStatusFormFactory factory);

// A new status window from the installed factory. Without one, a window-less
// form that keeps its values, shows nothing, and whose ShowModal lets the
// main thread's queued work run until Close is called (result 8), so that a
// modal wait behaves as with a window whose user never presses a button.
IStatusFormPtr NewStatusForm(int flags);
