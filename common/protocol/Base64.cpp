/*
 * Encodes bytes as base64 through OpenSSL and decodes through the chunk decoder. That decoder
 * accepts a final group without padding, so DecodeBase64 first checks the length and the place of
 * "=" itself.
 */
#include "common/protocol/Base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <iterator>

#include "common/protocol/Base64Chunk.h"
#include "platform/Errors.h"

std::string EncodeBase64(std::string_view bytes) {
  // 4 bytes give 4 * (6 / 3) = 8 characters. EVP_EncodeBlock adds a NUL, which falls on the
  // string's own terminator.
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  if (bytes.empty()) return text;
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(written));
  return text;
}

std::string DecodeBase64(std::string_view text) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  std::string compacted;
  std::string_view compact = text;
  if (std::any_of(text.begin(), text.end(), blank)) {
    compacted.reserve(text.size());
    std::remove_copy_if(text.begin(), text.end(), std::back_inserter(compacted), blank);
    compact = compacted;
  }
  if (compact.empty()) return {};
  if (compact.size() % 4 != 0) throw EConvertError("Invalid base64 text length");
  size_t padding = 0;
  if (compact.back() == '=') ++padding;
  if (compact.size() >= 2 && compact[compact.size() - 2] == '=') ++padding;
  // In "AB=C" the padding counts as 1, and the "=" at 2 lies before 4 - 1 = 3, so it is refused.
  if (compact.find('=') < compact.size() - padding) throw EConvertError("Invalid base64 text");
  // Whole groups with "=" only at the end: the chunk decoder reads them as they are, and
  // refuses a character outside the alphabet with "Invalid base64 text".
  std::string bytes;
  base64chunk::DecodeInto({compact}, bytes);
  return bytes;
}
