// "gzipv2" bodies: the one-shot and the streaming inflater must agree, and
// neither may hand out more than the cap, whatever the member's size field says.
#include <cstdlib>
#include <optional>

#include "common/Compression.h"
#include "fuzz/FuzzSupport.h"

namespace {

constexpr size_t kCap = 1 << 20;

std::optional<std::string> OneShot(const std::string& bytes) {
  try {
    return GZipDecompress(bytes, 0, kCap);
  } catch (const EZOutputLimitError&) {
    return std::string("<limit>");
  } catch (const EZDecompressionError&) {
    return std::nullopt;
  }
}

std::optional<std::string> Streamed(const std::string& bytes, size_t piece) {
  std::string out;
  try {
    GZipDecompressor decompressor([&](const char* data, size_t size) { out.append(data, size); },
                                  kCap);
    for (size_t at = 0; at < bytes.size() && !decompressor.Done(); at += piece) {
      decompressor.Write(std::string_view(bytes).substr(at, piece));
    }
    decompressor.Finish();
  } catch (const EZOutputLimitError&) {
    if (out.size() > kCap) std::abort();
    return std::string("<limit>");
  } catch (const EZDecompressionError&) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes = InputText(data, size);
  std::optional<std::string> whole = OneShot(bytes);
  if (whole && whole->size() > kCap) std::abort();
  // A piece size taken from the input's length, so both paths meet many of them.
  std::optional<std::string> streamed = Streamed(bytes, 1 + size % 61);
  if (whole.has_value() != streamed.has_value()) std::abort();
  if (whole && *whole != *streamed) std::abort();
  std::string marked = std::string(kCompressedMarker) + bytes;
  Refusable([&] { DecompressIfMarked(marked, kCap); });
  return 0;
}
