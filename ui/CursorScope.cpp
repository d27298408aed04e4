/*
 * Saves the current cursor before setting the new one, so nested scopes unwind in reverse.
 */
#include "ui/CursorScope.h"

#include "ui/Application.h"

TCursorScope::TCursorScope(TCursor cursor) : FPrevious(Application().Cursor()) {
  Application().SetCursor(cursor);
}

TCursorScope::~TCursorScope() { Application().SetCursor(FPrevious); }
