// Ini text, as the server hands it over or a settings file holds it: parsed,
// every value read, written out and parsed again.
#include "common/IniFile.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = InputText(data, size);
  Refusable([&] {
    IniFile ini = IniFile::FromText(text);
    for (const std::string& section : ini.ReadSections()) {
      for (const std::string& key : ini.ReadSection(section)) ini.ReadString(section, key, "");
    }
    ini.WriteString("Section", "Key", "value");
    ini.DeleteKey("Section", "Key");
    ini.EraseSection("Section");
    IniFile::FromText(ini.GetText());
  });
  return 0;
}
