#pragma once

#include <string>

// A switch an administrator sets for every user of a workstation: the DWORD value `name` of
// the key "<registry root>Updater" in the machine settings store, on when not 0. Off when
// the workstation has no machine settings, or the value is missing.
bool MachineUpdaterSwitch(const std::string& name);
