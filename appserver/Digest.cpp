/*
 * Builds login digests and compares secrets by folding every byte difference into one accumulator,
 * never leaving the loop early.
 */
#include "appserver/Digest.h"

#include "common/MD5Digest.h"

std::string PasswordDigest(std::string_view password) { return "ver3:" + MD5Hex(password, true); }

bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}
