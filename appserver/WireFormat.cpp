#include "appserver/WireFormat.h"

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

std::string PercentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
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
    size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view field = body.substr(start, end - start);
    if (!field.empty()) {
      size_t equals = field.find('=');
      std::string_view name = field.substr(0, equals);
      std::string_view value =
          equals == std::string_view::npos ? std::string_view() : field.substr(equals + 1);
      fields.emplace_back(std::string(name), PercentDecode(value));
    }
    start = end + 1;
  }
  return fields;
}

WireRequest DecodeFormRequest(std::string_view body) {
  WireRequest request;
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

WireRequest DecodeBinaryRequest(std::string method, std::string sessionId, std::string body) {
  DecompressIfMarked(body);
  WireRequest request;
  request.method = std::move(method);
  request.sessionId = std::move(sessionId);
  request.task = std::move(body);
  return request;
}

std::string EncodeReply(std::string text, bool compress, bool damage) {
  if (damage) {
    std::string payload = GZipCompress(text, kCompressedMarker);
    // The trailer is CRC-32 then length, four bytes each, at the very end.
    for (size_t i = payload.size() - 8; i < payload.size() - 4; ++i) payload[i] ^= 0x5A;
    return payload;
  }
  if (compress && text.size() > kCompressionThreshold) return CompressAnswer(text);
  return text;
}
