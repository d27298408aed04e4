#include "appserver/WireFormat.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "common/Compression.h"
#include "common/TextUtils.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The form encoding's decoding, once: "+" is a space, "%XY" the byte XY.
std::string FormDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      decoded += ' ';
    } else if (text[i] != '%') {
      decoded += text[i];
    } else if (i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      // Decoded bytes are not looked at again: "%41" gives 4 * 16 + 1 = 65, and "%2B" gives a '+'
      // that does not become a space.
      decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      throw EConvertError(fmt::format("неверная escape-последовательность в позиции {}", i));
    }
  }
  return decoded;
}

// The deflate level of answers. Answers are mostly base64 text of file chunks, in which
// the longer searches of the higher levels find little more: on a 100 Mbit/s link a slow
// level made compression the slowest step of a chunk's round trip, while the fastest level
// costs a few percent more bytes on the wire.
constexpr int kAnswerLevel = 1;

// kCompressedMarker + one gzip member of `text`, deflated at kAnswerLevel.
std::string CompressAnswer(std::string_view text) {
  return GZipCompress(text, kCompressedMarker, kAnswerLevel);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ParseFormText(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> fields;
  size_t start = 0;
  while (start <= body.size()) {
    // Splitting precedes decoding, so an encoded "%26" stays inside its value. "a=1&&b" gives a
    // with "1" and b with an empty value.
    size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view field = body.substr(start, end - start);
    if (!field.empty()) {
      size_t equals = field.find('=');
      std::string_view name = field.substr(0, equals);
      std::string_view value =
          equals == std::string_view::npos ? std::string_view() : field.substr(equals + 1);
      try {
        fields.emplace_back(FormDecode(name), FormDecode(value));
      } catch (const EConvertError& error) {
        throw EConvertError(fmt::format("поле '{}': {}", name.substr(0, 32), error.Message()));
      }
    }
    start = end + 1;
  }
  return fields;
}

WireRequest DecodeFormRequest(std::string_view body) {
  WireRequest request;
  // Fields may come in any order; a repeated one overwrites the earlier, and unknown names are
  // passed over.
  for (auto& [name, value] : ParseFormText(body)) {
    if (SameTextAscii(name, "method"))
      request.method = std::move(value);
    else if (SameTextAscii(name, "sessionid"))
      request.sessionId = std::move(value);
    else if (SameTextAscii(name, "task"))
      request.task = std::move(value);
    else if (SameTextAscii(name, "job_id"))
      request.jobId = std::move(value);
    else if (SameTextAscii(name, "provider_name"))
      request.providerName = std::move(value);
  }
  return request;
}

EBodyTooLarge::EBodyTooLarge(size_t limit)
    : Exception(fmt::format("Тело запроса больше допустимых {} байт.", limit)) {}

struct BoundedInflater::Stream {
  z_stream zlib{};
  ~Stream() { inflateEnd(&zlib); }
};

BoundedInflater::BoundedInflater(size_t maxBytes)
    : FMaxBytes(maxBytes), FStream(std::make_unique<Stream>()) {
  // 16 + window bits: a gzip member, header and trailer checked by zlib.
  if (inflateInit2(&FStream->zlib, 16 + MAX_WBITS) != Z_OK) throw EZDecompressionError();
}

// Defaulted here because unique_ptr needs the complete Stream to delete it.
BoundedInflater::~BoundedInflater() = default;

void BoundedInflater::Write(std::string_view data) {
  constexpr size_t kOutputPiece = 64 * 1024;
  char output[kOutputPiece];
  z_stream& zlib = FStream->zlib;
  while (!data.empty() && !FDone) {
    // avail_in is an unsigned int, so larger input is fed in slices of at most 1 GiB.
    size_t slice = std::min<size_t>(data.size(), 1u << 30);
    zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zlib.avail_in = static_cast<uInt>(slice);
    int rc = Z_OK;
    do {
      zlib.next_out = reinterpret_cast<Bytef*>(output);
      zlib.avail_out = static_cast<uInt>(kOutputPiece);
      rc = inflate(&zlib, Z_NO_FLUSH);
      // Z_BUF_ERROR only means no progress was possible: it can come up when the previous output
      // piece was filled exactly and no input is left.
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) throw EZDecompressionError();
      size_t produced = kOutputPiece - zlib.avail_out;
      // Written as a subtraction, which cannot wrap because FText never exceeds the limit: with
      // 100 allowed and 90 held, a piece of 20 is refused before it is appended.
      if (produced > FMaxBytes - FText.size()) throw EBodyTooLarge(FMaxBytes);
      FText.append(output, produced);
    } while (rc == Z_OK && (zlib.avail_in > 0 || zlib.avail_out == 0));
    data.remove_prefix(slice - zlib.avail_in);
    // Ends later Write calls too; bytes after the gzip member are ignored.
    if (rc == Z_STREAM_END) FDone = true;
    if (rc == Z_BUF_ERROR && zlib.avail_in > 0) throw EZDecompressionError();
  }
}

// Call once, after the last Write: the text is moved out. An incomplete member throws, and
// trailing spaces and control bytes are cut; the unsigned cast keeps UTF-8 bytes from 0x80 up out
// of that cut.
std::string BoundedInflater::Finish() {
  if (!FDone) throw EZDecompressionError();
  while (!FText.empty() && static_cast<unsigned char>(FText.back()) < 0x21) FText.pop_back();
  return std::move(FText);
}

size_t DeclaredUnpackedSize(std::string_view body) {
  // A gzip member is at least a 10-byte header and an 8-byte trailer.
  if (body.size() < kCompressedMarker.size() + 18) return 0;
  const auto* trailer = reinterpret_cast<const unsigned char*>(body.data() + body.size() - 4);
  return static_cast<size_t>(trailer[0]) | static_cast<size_t>(trailer[1]) << 8 |
         static_cast<size_t>(trailer[2]) << 16 | static_cast<size_t>(trailer[3]) << 24;
}

WireRequest DecodeBinaryRequest(std::string method, std::string sessionId, std::string body,
                                size_t maxBytes) {
  if (std::string_view(body).starts_with(kCompressedMarker)) {
    // The limit applies to the inflated size here, and to the body as received in the other
    // branch.
    BoundedInflater inflater(maxBytes);
    inflater.Write(std::string_view(body).substr(kCompressedMarker.size()));
    body = inflater.Finish();
  } else if (body.size() > maxBytes) {
    throw EBodyTooLarge(maxBytes);
  }
  WireRequest request;
  request.method = std::move(method);
  request.sessionId = std::move(sessionId);
  request.task = std::move(body);
  return request;
}

std::string EncodeReply(std::string text, bool compress, bool damage) {
  if (damage) {
    // Damage overrides compress and the size threshold. The non-zero mask alters every CRC byte
    // but leaves the deflate data and the length whole, so a reader that checks the CRC fails only
    // at the end of the member.
    std::string payload = GZipCompress(text, kCompressedMarker);
    // The trailer is CRC-32 then length, four bytes each, at the very end.
    for (size_t i = payload.size() - 8; i < payload.size() - 4; ++i) payload[i] ^= 0x5A;
    return payload;
  }
  if (compress && text.size() > kCompressionThreshold) return CompressAnswer(text);
  return text;
}
