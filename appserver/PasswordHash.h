#pragma once

#include <string>
#include <string_view>

// How the users file keeps a password: the login digest a client sends ("ver3:" and the
// MD5 of the password) is never stored; an Argon2id hash of it with a random salt is, in
// the encoded form "$argon2id$v=19$m=...,t=...,p=...$SALT$HASH" that carries its own cost
// parameters. A stolen file thus gives neither the passwords nor digests a client could
// replay. Stateless; any thread (each call takes tens of milliseconds of one core and the
// memory the cost names).

// A new hash of `digest` with a fresh salt, at the cost the server writes today.
std::string HashLoginDigest(std::string_view digest);

// Whether `digest` is what `storedHash` was made of. False for a text that is no hash of
// this kind.
bool VerifyLoginDigest(const std::string& storedHash, std::string_view digest);

// Whether `text` is written as such a hash (checks the form, not the content).
bool IsLoginDigestHash(std::string_view text);
