#include "settings/MachineSwitches.h"

#include "launch/StartupValues.h"
#include "platform/FileQueries.h"
#include "platform/Registry.h"
#include "settings/KsRegistry.h"

bool MachineUpdaterSwitch(const std::string& name) {
  // A workstation without machine settings asks for nothing.
  if (!platform::FileExists(platform::RegistryHiveFile(platform::RegistryHive::LocalMachine))) {
    return false;
  }
  TKsRegistry registry;
  registry.SetTypeSection(tHKEY_LOCAL_MACHINE);
  registry.Reg().SetAccess(platform::kKeyRead);
  registry.SetRootSection(StartupValues().RegistryRoot);
  registry.SetSection("Updater");
  return registry.ReadBool(name, false);
}
