// "gzipv2" bodies: the one-shot and the streaming inflater must agree, and
// neither may hand out more than the cap, whatever the member's size field says.
// One difference is allowed: the one-shot inflater accepts code tables that zlib
// refuses though the data never needs what they lack (an incomplete code, a code
// for a reserved symbol); what it gives is still checked against the CRC-32 and
// the length of the trailer.
#include <zlib.h>

#include <cstdlib>
#include <cstring>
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

// True when zlib refuses `bytes` for a code table alone.
bool ZlibRefusesACodeTable(const std::string& bytes) {
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) std::abort();
  std::string out(1 << 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    rc = inflate(&stream, Z_NO_FLUSH);
  }
  const char* message = rc == Z_DATA_ERROR && stream.msg ? stream.msg : "";
  inflateEnd(&stream);
  for (const char* table :
       {"invalid code lengths set", "invalid bit length repeat", "invalid literal/lengths set",
        "invalid distances set", "invalid code -- missing end-of-block",
        "too many length or distance symbols"}) {
    if (std::strcmp(message, table) == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes = InputText(data, size);
  std::optional<std::string> whole = OneShot(bytes);
  if (whole && whole->size() > kCap) std::abort();
  // A piece size taken from the input's length, so both paths meet many of them.
  std::optional<std::string> streamed = Streamed(bytes, 1 + size % 61);
  if (streamed.has_value() && !whole.has_value()) std::abort();
  if (whole.has_value() && !streamed.has_value() && !ZlibRefusesACodeTable(bytes)) std::abort();
  if (whole && streamed && *whole != *streamed) std::abort();
  std::string marked = std::string(kCompressedMarker) + bytes;
  Refusable([&] { DecompressIfMarked(marked, kCap); });
  return 0;
}
