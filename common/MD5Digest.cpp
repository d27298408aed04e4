#include "common/MD5Digest.h"

#include <openssl/evp.h>

#include "platform/Errors.h"

std::string MD5Hex(std::string_view bytes, bool upperCase) {
  // Fetched once: naming the digest at each use looks it up in the provider store under a
  // lock, and the server checks a digest for every request.
  static EVP_MD* const method = EVP_MD_fetch(nullptr, "MD5", nullptr);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (method == nullptr ||
      EVP_Digest(bytes.data(), bytes.size(), digest, &length, method, nullptr) != 1) {
    throw Exception("MD5 digest failed");
  }
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    text += digits[digest[i] >> 4];
    text += digits[digest[i] & 0x0F];
  }
  return text;
}
