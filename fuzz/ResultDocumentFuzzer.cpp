// The server's result and error documents: the result text of every request
// is looked at for an error document, then parsed with its warnings and hints.
#include "fuzz/FuzzSupport.h"
#include "jobs/NServerHandlers.h"
#include "jobs/NServerResult.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = InputText(data, size);
  Refusable([&] {
    INServerErrorPtr error;
    if (ParseServerResult(text, error) && error) {
      error->GetResponseData();
      error->CreateException();
      for (int i = 0; i < error->GetIgnoreParamCount(); ++i) {
        error->GetIgnoreParamCode(i);
        error->GetIgnoreParamValue(i);
      }
    }
  });
  Refusable([&] {
    std::string warnings;
    std::string hints;
    ParseResultDocument(text, warnings, hints).Xml();
  });
  return 0;
}
