#pragma once

#include "ui/Toolkit.h"

// Shows a cursor of the application, the hourglass by default, for the life
// of the object and puts the previous cursor back at its end, whatever way
// the scope is left. Scopes nest. Lives on the main thread's stack.
class TCursorScope {
 public:
  explicit TCursorScope(TCursor cursor = crHourGlass);
  ~TCursorScope();
  TCursorScope(const TCursorScope&) = delete;
  TCursorScope& operator=(const TCursorScope&) = delete;

 private:
  TCursor FPrevious;
};
