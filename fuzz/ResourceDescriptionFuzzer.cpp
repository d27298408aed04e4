// The resource description the server may send: its resource names, required
// or all, as the updater settings read them, and the masks of those resources
// and of every resource, as the update engine and appserver read them.
#include "common/XmlHelpers.h"
#include "common/protocol/ResourceDescription.h"
#include "fuzz/FuzzSupport.h"
#include "settings/Updater_Params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = InputText(data, size);
  XmlNode root;
  Refusable([&] { root = LoadXMLRoot(text); });
  if (root.IsNull()) return 0;
  Refusable([&] {
    TUpdaterParams::GetResNames(root, true);
    TUpdaterParams::GetResNames(root, false);
  });
  ResourceDescription description(root);
  Refusable([&] { description.Masks(description.Names(true)); });
  Refusable([&] { description.AllMasks(); });
  return 0;
}
