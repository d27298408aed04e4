/*
 * Wraps OpenSSL's block coder for whole buffers. It adds exact result lengths and turns malformed
 * text into exceptions.
 */
#include "appserver/Base64.h"

#include <openssl/evp.h>

#include "platform/Errors.h"

std::string EncodeBase64(std::string_view bytes) {
  // Each started group of 3 bytes takes 4 characters, so 4 bytes give 8. The NUL that
  // EVP_EncodeBlock appends falls on the string's own terminator.
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  if (bytes.empty()) return text;
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(written));
  return text;
}

std::string DecodeBase64(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (char c : text) {
    // Without the cast, bytes from 0x80 up could count as negative and be skipped instead of
    // refused.
    if (static_cast<unsigned char>(c) > ' ') compact += c;
  }
  if (compact.empty()) return {};
  if (compact.size() % 4 != 0) throw EConvertError("Invalid base64 text length");
  size_t padding = 0;
  if (compact.back() == '=') ++padding;
  if (compact.size() >= 2 && compact[compact.size() - 2] == '=') ++padding;
  // EVP_DecodeBlock accepts "=" only as padding at the end; the check above keeps it there.
  if (compact.find('=') < compact.size() - padding) throw EConvertError("Invalid base64 text");
  std::string bytes(compact.size() / 4 * 3, '\0');
  int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                reinterpret_cast<const unsigned char*>(compact.data()),
                                static_cast<int>(compact.size()));
  if (decoded < 0) throw EConvertError("Invalid base64 text");
  // The decoder counts padding as zero bytes: "TQ==" decodes to 3 bytes, less 2 for padding,
  // leaving 1.
  bytes.resize(static_cast<size_t>(decoded) - padding);
  return bytes;
}
