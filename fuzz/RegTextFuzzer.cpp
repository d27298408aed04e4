// The .reg importer's parser (nothing is applied to a registry).
#include "fuzz/FuzzSupport.h"
#include "settings/RegText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = InputText(data, size);
  Refusable([&] { ParseRegText(text); });
  Refusable([&] { ParseRegText(EncodeRegFile(text)); });
  return 0;
}
