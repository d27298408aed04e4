/*
 * Decides whether a client's certificate is acceptable and whose it is, using OpenSSL. The
 * constructor loads the authorities once into a store that the const checks share; each call makes
 * its own parsing, verification and digest contexts. Verify parses the text, builds the chain and
 * returns the subject's name; VerifyLogin runs Verify first and only then tests the signature.
 * Rejected input leaves through RefuseCertificate as a refusal, while an unreadable authority file
 * throws from the constructor.
 */
#include "appserver/ClientCertificates.h"

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "appserver/ErrorDocument.h"
#include "common/protocol/Base64.h"
#include "platform/Errors.h"

namespace {

// The deleters let unique_ptr own OpenSSL objects, so they are released even when a refusal throws
// halfway through a check.
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct StoreContextFree {
  void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};
struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

using CertificatePtr = std::unique_ptr<X509, X509Free>;

// OpenSSL's error queue belongs to the thread; it is emptied before throwing so that a later
// OpenSSL call on this thread does not find stale entries.
[[noreturn]] void RefuseCertificate(const std::string& why) {
  ERR_clear_error();
  Refuse(refusal::kBadCredentials, "Сертификат пользователя не принят сервером: " + why);
}

// Never returns null: a failed parse of either form ends in a refusal. From PEM text only the
// first certificate is read.
CertificatePtr ParseCertificate(const std::string& encoded) {
  CertificatePtr certificate;
  if (encoded.find("-----BEGIN") != std::string::npos) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(encoded.data(), int(encoded.size())));
    certificate.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  } else {
    std::string der;
    try {
      der = DecodeBase64(encoded);
    } catch (const EConvertError&) {
      RefuseCertificate("сертификат передан не в base64.");
    }
    // d2i_X509 advances the pointer it is given, hence a separate variable.
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    certificate.reset(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
  }
  if (!certificate)
    RefuseCertificate(encoded.empty() ? "сертификат не передан." : "сертификат не читается.");
  return certificate;
}

// Takes the first CN if the subject has several; empty when there is none or it cannot be
// converted to UTF-8, which Verify refuses. Only the converted buffer is owned here; the name and
// its entry belong to the certificate.
std::string CommonName(X509* certificate) {
  X509_NAME* subject = X509_get_subject_name(certificate);
  const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0) return {};
  ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length < 0) return {};
  std::string name(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
  OPENSSL_free(utf8);
  return name;
}

}  // namespace

// Freeing a null store does nothing, so a constructor that throws cleans up correctly.
struct ClientCertificateCheck::Store {
  X509_STORE* store = nullptr;
  ~Store() { X509_STORE_free(store); }
};

ClientCertificateCheck::ClientCertificateCheck(const std::string& caFile)
    : FStore(std::make_unique<Store>()) {
  FStore->store = X509_STORE_new();
  if (FStore->store == nullptr || X509_STORE_load_file(FStore->store, caFile.c_str()) != 1) {
    ERR_clear_error();
    throw Exception("--client-ca: no certificate authority can be read from " + caFile);
  }
}

ClientCertificateCheck::~ClientCertificateCheck() = default;

std::string ClientCertificateCheck::Verify(const std::string& encodedCertificate) const {
  CertificatePtr certificate = ParseCertificate(encodedCertificate);
  std::unique_ptr<X509_STORE_CTX, StoreContextFree> context(X509_STORE_CTX_new());
  // No extra certificates are passed, so intermediate authorities must be in the authority file
  // too.
  if (!context ||
      X509_STORE_CTX_init(context.get(), FStore->store, certificate.get(), nullptr) != 1) {
    RefuseCertificate("проверка не может начаться.");
  }
  X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_CLIENT);
  if (X509_verify_cert(context.get()) != 1) {
    const int error = X509_STORE_CTX_get_error(context.get());
    RefuseCertificate(fmt::format("{} ({}).", "он не выдан доверенным центром сертификации",
                                  X509_verify_cert_error_string(error)));
  }
  std::string user = CommonName(certificate.get());
  if (user.empty()) RefuseCertificate("в нём нет имени пользователя (CN).");
  return user;
}

std::string ClientCertificateCheck::VerifyLogin(const std::string& encodedCertificate,
                                                const std::string& keyPhrase,
                                                const std::string& signedPhrase) const {
  std::string user = Verify(encodedCertificate);
  std::string signature;
  try {
    signature = DecodeBase64(signedPhrase);
  } catch (const EConvertError&) {
  }
  // A phrase that is not base64 leaves the signature empty and is refused here like a missing one.
  if (keyPhrase.empty() || signature.empty()) {
    RefuseCertificate("подписанная фраза не передана.");
  }
  CertificatePtr certificate = ParseCertificate(encodedCertificate);
  std::unique_ptr<EVP_PKEY, KeyFree> key(X509_get_pubkey(certificate.get()));
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  const int type = key ? EVP_PKEY_get_base_id(key.get()) : EVP_PKEY_NONE;
  // Ed25519 and Ed448 hash internally, and OpenSSL requires a null digest for them.
  const EVP_MD* digest =
      type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED448 ? nullptr : EVP_sha256();
  // Comparing with 1 matters: OpenSSL may report errors as negative values, which would count as
  // true.
  const bool verified =
      key && context &&
      EVP_DigestVerifyInit(context.get(), nullptr, digest, nullptr, key.get()) == 1 &&
      EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(keyPhrase.data()),
                       keyPhrase.size()) == 1;
  if (!verified) RefuseCertificate("подпись фразы не сходится с ключом сертификата.");
  return user;
}
