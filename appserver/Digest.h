#pragma once

#include <string>
#include <string_view>

// The digests of the login protocol. Stateless; any thread.

// The password digest a client sends at login: "ver3:" followed by the upper-case MD5 of
// the password's UTF-8 bytes. The empty password gives the digest of zero bytes.
std::string PasswordDigest(std::string_view password);

// Compares two texts in time that depends only on their lengths, so that a refused
// password digest tells nothing about how much of it matched.
bool SameSecret(std::string_view a, std::string_view b);
