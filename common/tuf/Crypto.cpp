/*
 * Wraps OpenSSL's digests and ed25519 keys in owning objects and exchanges their bytes as
 * hexadecimal text. The running Sha256 and the one-shot Sha256Hex share one digest method fetched
 * on first use, and DigestFile feeds the running one piece by piece. Failing to set up a digest,
 * or to create, read or use a private key, throws ETufError, while VerifyEd25519 turns malformed
 * input into a plain false. A Sha256 object expects its Updates first and then a single FinishHex.
 */
#include "common/tuf/Crypto.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <vector>

#include "common/tuf/TufError.h"
#include "platform/FileStreams.h"

namespace tuf {
namespace {

// The document name is left empty because these helpers do not know which document their bytes
// belong to.
[[noreturn]] void ThrowCrypto(const std::string& what) {
  throw ETufError("", TufCheck::Format, what);
}

// Returns -1 for a character that is no hex digit, which FromHex tests before combining the two
// halves.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using MdContextPtr = std::unique_ptr<EVP_MD_CTX, MdContextDeleter>;

// Fetched once: naming the digest at each use looks it up in the provider store under a
// lock, which a server hashing for every request felt.
const EVP_MD* Sha256Method() {
  // Initialisation of a function-local static is thread-safe, so concurrent first calls fetch
  // once. The method is kept for the life of the process. A failed fetch is remembered as null
  // too, which is why callers test the result.
  static EVP_MD* const method = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  return method;
}

}  // namespace

std::string ToHex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // The unsigned type matters: with a signed char, a byte of 0x80 or more would shift to a
  // negative index into kDigits. Byte 0xAF gives indexes 10 and 15, hence "af".
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

std::string FromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) ThrowCrypto("нечётное число шестнадцатеричных цифр");
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int high = HexValue(hex[i]), low = HexValue(hex[i + 1]);
    if (high < 0 || low < 0) ThrowCrypto("не шестнадцатеричная цифра");
    // The first digit is the high half: "7f" gives 7 * 16 + 15 = 127.
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

struct Sha256::State {
  MdContextPtr context{EVP_MD_CTX_new()};
};

Sha256::Sha256() : FState(std::make_unique<State>()) {
  // The context is tested before it is used, and a null method is refused here because the
  // initialisation call needs a real one.
  if (!FState->context || !Sha256Method() ||
      EVP_DigestInit_ex(FState->context.get(), Sha256Method(), nullptr) != 1)
    ThrowCrypto("SHA-256 недоступен");
}

// Defined here, where State is a complete type; unique_ptr cannot delete it from the header, which
// only declares it.
Sha256::~Sha256() = default;

void Sha256::Update(const void* data, size_t size) {
  EVP_DigestUpdate(FState->context.get(), data, size);
}

std::string Sha256::FinishHex() {
  // Sized for OpenSSL's largest digest; size receives the length really written, 32 bytes for
  // SHA-256, and only those are turned into hex.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(FState->context.get(), digest, &size);
  return ToHex(std::string_view(reinterpret_cast<const char*>(digest), size));
}

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!Sha256Method() ||
      EVP_Digest(bytes.data(), bytes.size(), digest, &size, Sha256Method(), nullptr) != 1) {
    ThrowCrypto("SHA-256 недоступен");
  }
  return ToHex(std::string_view(reinterpret_cast<const char*>(digest), size));
}

FileDigest DigestFile(const std::string& path) {
  constexpr size_t kPiece = size_t{1} << 20;
  // One buffer for each thread, never cleared: most files of a release are a
  // few kilobytes, and clearing a megabyte for each cost more than reading it.
  thread_local const std::unique_ptr<char[]> buffer(new char[kPiece]);
  platform::FileReader reader(path);
  Sha256 digest;
  FileDigest result;
  // A read of zero bytes ends the loop, so an empty file yields length 0 and the digest of empty
  // input. The length is summed from the bytes that were hashed, not asked of the file system, so
  // both values describe the same read.
  while (size_t read = reader.Read(buffer.get(), kPiece)) {
    digest.Update(buffer.get(), read);
    result.length += read;
  }
  result.sha256 = digest.FinishHex();
  return result;
}

bool VerifyEd25519(const std::string& publicHex, std::string_view message,
                   const std::string& signatureHex) {
  std::string publicKey, signature;
  // Only the hex decoding can throw ETufError here; catching it makes a badly written key or
  // signature count as one that does not verify.
  try {
    publicKey = FromHex(publicHex);
    signature = FromHex(signatureHex);
  } catch (const ETufError&) {
    return false;
  }
  // An ed25519 public key is 32 raw bytes and a signature 64; other lengths are rejected before
  // OpenSSL sees them.
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                          reinterpret_cast<const unsigned char*>(publicKey.data()),
                                          publicKey.size()));
  MdContextPtr context(EVP_MD_CTX_new());
  if (!key || !context) return false;
  // The digest argument stays null because ed25519 does its own hashing; OpenSSL then accepts the
  // message only in one call, not in pieces.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Compared with 1 exactly, since a failure may be reported as 0 or as a negative number, and a
  // negative one would pass as true.
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

struct Ed25519PrivateKey::State {
  PkeyPtr key;
};

Ed25519PrivateKey::Ed25519PrivateKey(std::unique_ptr<State> state) : FState(std::move(state)) {}
// A moved-from key holds a null FState, and the other methods dereference it unchecked, so such an
// object may only be assigned to or destroyed.
Ed25519PrivateKey::Ed25519PrivateKey(Ed25519PrivateKey&&) noexcept = default;
Ed25519PrivateKey& Ed25519PrivateKey::operator=(Ed25519PrivateKey&&) noexcept = default;
Ed25519PrivateKey::~Ed25519PrivateKey() = default;

Ed25519PrivateKey Ed25519PrivateKey::Generate() {
  auto state = std::make_unique<State>();
  state->key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!state->key) ThrowCrypto("не удалось создать ключ ed25519");
  return Ed25519PrivateKey(std::move(state));
}

Ed25519PrivateKey Ed25519PrivateKey::FromPem(const std::string& pem) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  auto state = std::make_unique<State>();
  state->key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  // The PEM reader accepts other kinds of private key as well, so the id is checked after loading.
  // The order matters: a failed load leaves the key null.
  if (!state->key || EVP_PKEY_get_id(state->key.get()) != EVP_PKEY_ED25519)
    ThrowCrypto("это не закрытый ключ ed25519 в PEM");
  return Ed25519PrivateKey(std::move(state));
}

std::string Ed25519PrivateKey::ToPem() const {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  // The null cipher and passphrase mean the private key is written unencrypted; keeping the text
  // secret is up to the caller.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), FState->key.get(), nullptr, nullptr, 0, nullptr,
                                       nullptr) != 1)
    ThrowCrypto("не удалось записать ключ");
  char* data = nullptr;
  // data points into memory owned by the BIO, so it is copied into the returned string before the
  // BIO is freed.
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

std::string Ed25519PrivateKey::PublicHex() const {
  unsigned char raw[32];
  size_t size = sizeof raw;
  // size goes in as the capacity of raw and comes back as the number of bytes written.
  if (EVP_PKEY_get_raw_public_key(FState->key.get(), raw, &size) != 1)
    ThrowCrypto("не удалось прочитать открытый ключ");
  return ToHex(std::string_view(reinterpret_cast<const char*>(raw), size));
}

std::string Ed25519PrivateKey::SignHex(std::string_view message) const {
  MdContextPtr context(EVP_MD_CTX_new());
  unsigned char signature[64];
  size_t size = sizeof signature;
  if (!context ||
      EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, FState->key.get()) != 1 ||
      EVP_DigestSign(context.get(), signature, &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    ThrowCrypto("не удалось подписать");
  return ToHex(std::string_view(reinterpret_cast<const char*>(signature), size));
}

}  // namespace tuf
