#pragma once

#include <memory>
#include <string>

// The check of a client's certificate at certificate login. A certificate is accepted when
// it chains to one of the certificate authorities the server is given, is valid today and
// may serve a TLS client; its user is the common name (CN) of its subject. At login the
// signed phrase must also verify with the certificate's public key, so that only the
// holder of the private key logs in.
//
// Certificates come as the client sends them: base64 of the DER bytes, or PEM text. The
// signed phrase is the base64 of the signature of the key phrase's UTF-8 bytes: SHA-256
// with the key's own scheme (RSA PKCS #1 v1.5, ECDSA), or Ed25519 over the bytes.
//
// Built once by the server core; all members are thread-safe.
class ClientCertificateCheck {
 public:
  // Reads the authorities' certificates (PEM). Throws Exception naming the file when it
  // holds none that can be read.
  explicit ClientCertificateCheck(const std::string& caFile);
  ~ClientCertificateCheck();
  ClientCertificateCheck(const ClientCertificateCheck&) = delete;
  ClientCertificateCheck& operator=(const ClientCertificateCheck&) = delete;

  // The user the certificate names. Refuses (ETaskRefused, kBadCredentials) a certificate
  // that cannot be read, does not chain to an authority or names no user.
  std::string Verify(const std::string& encodedCertificate) const;

  // Verify, and then the signature: refuses a signed phrase that is not `keyPhrase`
  // signed with the certificate's key.
  std::string VerifyLogin(const std::string& encodedCertificate, const std::string& keyPhrase,
                          const std::string& signedPhrase) const;

 private:
  struct Store;
  std::unique_ptr<Store> FStore;
};
