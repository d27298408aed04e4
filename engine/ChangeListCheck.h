#pragma once

#include <string>
#include <unordered_map>

#include "engine/UpdaterTransaction.h"

// The check of a whole change list before an engine touches anything, so
// that a list the updater would carry out only in part is refused at once and
// all or nothing holds: no name may be one of the updater's own
// (IsUpdaterOwnName), and no two changes may touch one file, in any letter
// case or through a companion name ("Legacy.bpl" and "Legacy.bpl.~del").
// Owned by the engine run that checks; one thread at a time.
class TChangeListCheck {
 public:
  // Adds a change by its name relative to the program folder. Throws ENError
  // (code -1, logged first) naming it when it is one of the updater's own
  // names, or when an earlier change touches the same file; the very same
  // change met again (one name selected by two masks) is one change.
  void Add(const std::string& name, TActionUpdate action);

  // Whether a change added so far touches the file of `name`.
  bool Touches(const std::string& name) const;

 private:
  struct Named {
    std::string Name;
    TActionUpdate Action;
  };
  std::unordered_map<std::string, Named> FChanges;  // by TouchedFileKey
};
