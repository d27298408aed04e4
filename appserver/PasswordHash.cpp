#include "appserver/PasswordHash.h"

#include <sodium.h>

#include <stdexcept>

namespace {

// Argon2id with 19 MiB and two passes: the smallest cost the usual guidance for password
// storage accepts; a login costs about 30 ms of one core.
constexpr unsigned long long kPasses = 2;
constexpr size_t kMemoryBytes = 19 * 1024 * 1024;

void InitialiseSodium() {
  static const int ready = sodium_init();
  if (ready < 0) throw std::runtime_error("libsodium cannot be initialised");
}

}  // namespace

std::string HashLoginDigest(std::string_view digest) {
  InitialiseSodium();
  char encoded[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(encoded, digest.data(), digest.size(), kPasses, kMemoryBytes,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw std::runtime_error("out of memory while hashing a password");
  }
  return encoded;
}

bool VerifyLoginDigest(const std::string& storedHash, std::string_view digest) {
  if (!IsLoginDigestHash(storedHash)) return false;
  InitialiseSodium();
  return crypto_pwhash_str_verify(storedHash.c_str(), digest.data(), digest.size()) == 0;
}

bool IsLoginDigestHash(std::string_view text) {
  return text.starts_with("$argon2id$v=19$m=") && text.size() < crypto_pwhash_STRBYTES &&
         text.find_first_of(" \t\r\n:") == std::string_view::npos;
}
