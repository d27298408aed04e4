#pragma once

#include <string>
#include <string_view>

// MD5 digests in the forms the protocol writes them. Stateless; any thread.

// The 32 hexadecimal digits of the MD5 digest of `bytes`, in lower or upper case.
std::string Md5Hex(std::string_view bytes, bool upperCase);

// The password digest a client sends at login: "ver3:" followed by the upper-case MD5 of
// the password's UTF-8 bytes. The empty password gives the digest of zero bytes.
std::string PasswordDigest(std::string_view password);

// Compares two texts in time that depends only on their lengths, so that a refused
// password digest tells nothing about how much of it matched.
bool SameSecret(std::string_view a, std::string_view b);
