// The XML writer: any document the parser accepts, with every node kind kept, must be
// written byte for byte as the library's own printer writes it.
#include <pugixml.hpp>
#include <sstream>

#include "common/XmlWriter.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (unsigned int options : {pugi::parse_full, pugi::parse_default | pugi::parse_embed_pcdata}) {
    pugi::xml_document doc;
    if (!doc.load_buffer(data, size, options, pugi::encoding_utf8)) continue;
    std::ostringstream expected;
    doc.print(expected, "", pugi::format_raw, pugi::encoding_utf8);
    if (WriteXml(doc) != expected.str()) __builtin_trap();
  }
  return 0;
}
