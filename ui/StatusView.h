#pragma once

#include <string>

#include "ui/Toolkit.h"

// What the user does in a status window. The form that owns the view
// handles it; the toolkit reports it from its event handling. Main thread.
class IStatusViewEvents {
 public:
  virtual ~IStatusViewEvents() = default;
  virtual void BackgroundClicked() = 0;  // "Скрыть"
  virtual void CancelClicked() = 0;      // "Отмена"
  virtual void EscapePressed() = 0;
  virtual void CloseBoxClicked() = 0;
};

// The view of a status window: a caption line, an information text, a bar
// that shows a position (progress mode) or runs as a marquee, and the
// optional buttons "Скрыть" and "Отмена". The owner keeps the position
// within 0..max before it calls.
class IStatusView : public IWindowView {
 public:
  virtual void SetCaptionLine(const std::string& text) = 0;
  virtual void SetInfo(const std::string& text) = 0;
  // True: a bar with a position; false: a marquee without one.
  virtual void SetProgressMode(bool progressMode) = 0;
  virtual void SetMax(int max) = 0;
  virtual void SetPosition(int position) = 0;
  virtual void SetButtons(bool backgroundVisible, bool cancelVisible) = 0;
  // While modal, the toolkit keeps the user's mouse and keyboard away from
  // the other windows of the application that are visible when the call is
  // made; they keep painting. Blocks nest: a window blocked by two modal
  // windows is free again only when both have let go, and a window
  // destroyed meanwhile is skipped. Destroying a modal view lets go too.
  virtual void SetModal(bool modal) = 0;
};
