#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// SHA-256 and ed25519 over OpenSSL 3's EVP interface, in the forms release
// metadata writes them: lower-case hexadecimal digests, public keys and
// signatures. Any thread; one object per thread.
namespace tuf {

// The lower-case hexadecimal text of bytes, and back. FromHex throws
// ETufError (Format) on text that is not an even number of hex digits.
std::string ToHex(std::string_view bytes);
std::string FromHex(std::string_view hex);

// A running SHA-256 digest.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(const void* data, size_t size);
  void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
  // The digest as 64 hex digits; the object may not be updated after it.
  std::string FinishHex();

 private:
  struct State;
  std::unique_ptr<State> FState;
};

// The SHA-256 of bytes as 64 hex digits.
std::string Sha256Hex(std::string_view bytes);

// The length and SHA-256 of a file's content, read in large pieces. Throws
// EOSError when the file cannot be read.
struct FileDigest {
  uint64_t length = 0;
  std::string sha256;
};
FileDigest DigestFile(const std::string& path);

// True when `signatureHex` is a valid ed25519 signature of `message` by the
// public key `publicHex` (32 bytes as hex). Malformed keys and signatures are
// simply not valid.
bool VerifyEd25519(const std::string& publicHex, std::string_view message,
                   const std::string& signatureHex);

// An ed25519 private key. Owned by its user.
class Ed25519PrivateKey {
 public:
  // A new random key.
  static Ed25519PrivateKey Generate();
  // A key from its PKCS#8 PEM text. Throws ETufError (Format) when the text
  // is not an ed25519 private key.
  static Ed25519PrivateKey FromPem(const std::string& pem);

  Ed25519PrivateKey(Ed25519PrivateKey&&) noexcept;
  Ed25519PrivateKey& operator=(Ed25519PrivateKey&&) noexcept;
  ~Ed25519PrivateKey();

  std::string ToPem() const;
  // The raw 32-byte public key as hex.
  std::string PublicHex() const;
  // The signature of `message` as hex.
  std::string SignHex(std::string_view message) const;

 private:
  struct State;
  explicit Ed25519PrivateKey(std::unique_ptr<State> state);
  std::unique_ptr<State> FState;
};

}  // namespace tuf
