#include "engine/ChangeListCheck.h"

#include "engine/ServerNames.h"
#include "jobs/NError.h"
#include "launch/RunLog.h"

namespace {

[[noreturn]] void LogAndRaise(const std::string& message) {
  ENError error(message, -1);
  LogException(error);
  throw error;
}

}  // namespace

void TChangeListCheck::Add(const std::string& name, TActionUpdate action) {
  if (IsUpdaterOwnName(name)) {
    LogAndRaise("Недопустимое имя файла (служебный файл обновления): " + PrintableServerName(name));
  }
  auto [known, added] = FChanges.try_emplace(TouchedFileKey(name), Named{name, action});
  if (!added && (known->second.Name != name || known->second.Action != action)) {
    LogAndRaise("Файл назван в списке изменений дважды: " +
                PrintableServerName(known->second.Name) + ", " + PrintableServerName(name));
  }
}

bool TChangeListCheck::Touches(const std::string& name) const {
  return FChanges.contains(TouchedFileKey(name));
}
