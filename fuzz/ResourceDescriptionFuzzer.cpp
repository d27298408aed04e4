// The resource description the server may send: its resource names, required
// or all, as the updater settings read them.
#include "common/XmlHelpers.h"
#include "fuzz/FuzzSupport.h"
#include "settings/Updater_Params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = InputText(data, size);
  Refusable([&] {
    XmlNode root = LoadXMLRoot(text);
    TUpdaterParams::GetResNames(root, true);
    TUpdaterParams::GetResNames(root, false);
  });
  return 0;
}
