/*
 * Runs OpenSSL's EVP digest over the bytes in one pass (create, init, update, final) and turns the
 * raw digest into two hexadecimal digits per byte; a step that fails throws Exception.
 */
#include "common/MD5Digest.h"

#include <openssl/evp.h>

#include <memory>

#include "platform/Errors.h"

std::string MD5Hex(std::string_view bytes, bool upperCase) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
    throw Exception("MD5 digest failed");
  }
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0x4F gives '4', then 'F'.
    text += digits[digest[i] >> 4];
    text += digits[digest[i] & 0x0F];
  }
  return text;
}
