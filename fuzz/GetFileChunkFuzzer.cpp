// A get_file answer: the FILE element's text and CDATA pieces as base64, and
// the attributes the engine converts. The decoded length must agree with the
// bytes the decoder hands out. The prefetcher's quick look at the start tag
// (which plans the next request) reads the same text.
#include <cstdlib>

#include "common/Variant.h"
#include "common/XmlHelpers.h"
#include "common/protocol/Base64Chunk.h"
#include "engine/ChunkPrefetcher.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = InputText(data, size);
  int64_t partSize = 0;
  if (ChunkPrefetcher::IsPlainReply(text)) {
    std::optional<int64_t> next = ChunkPrefetcher::NextOffsetOf(text, 100000, &partSize);
    if (next && *next <= 100000) std::abort();
  }
  Refusable([&] {
    XmlNode reply = LoadXMLRoot(text);
    XmlNode chunk = FindDescendantElement(reply, "FILE");
    if (!chunk) return;
    std::vector<std::string_view> pieces = TextPieces(chunk);
    const int64_t length = base64chunk::DecodedLength(pieces);
    int64_t handedOut = 0;
    base64chunk::Decode(pieces, [&](const char*, size_t count) {
      if (count > base64chunk::kBlockSize) std::abort();
      handedOut += static_cast<int64_t>(count);
    });
    if (handedOut != length) std::abort();
    for (const char* name : {"part_size", "finished"}) {
      Refusable([&] {
        std::optional<std::string> value = reply.GetAttribute(name);
        Variant v = value ? Variant(*value) : Variant::NullValue();
        v.ToInt64();
        v.ToBool();
      });
    }
  });
  return 0;
}
