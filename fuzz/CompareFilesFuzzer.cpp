// The change list of a compare_files answer, read as the server engine reads
// it: every FILE element below the root, its action, name, CRC and SIZE, and
// the name checks a name passes before it becomes a path.
#include "common/TextUtils.h"
#include "common/XmlHelpers.h"
#include "engine/ServerNames.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = InputText(data, size);
  Refusable([&] {
    XmlNode root = LoadXMLRoot(text);
    for (const XmlNode& change : FindDescendantElements(root, "FILE")) {
      const std::string name = change.GetAttribute("NAME").value_or(std::string());
      if (IsServerNameInsideFolder(name)) {
        PrintableServerName(name);
      } else {
        PrintableServerName(name);
      }
      for (const char* number : {"CRC", "SIZE"}) {
        Refusable([&] { StrToInt64(change.GetAttribute(number).value_or("0")); });
      }
    }
  });
  return 0;
}
