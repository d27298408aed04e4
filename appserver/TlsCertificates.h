#pragma once

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The certificate chain and private key that HTTPS hands to each new TLS handshake, which
// a reload may replace while connections are open: a handshake under way, and every
// connection made before, go on with the pair they began with.
//
// The library's certificate callback carries no pointer of its own, so the pair in force
// is reached through the one object made Current; one HTTPS front serves per process.
// Replace and the callback are thread-safe.
class TlsCertificates {
 public:
  TlsCertificates();
  ~TlsCertificates();
  TlsCertificates(const TlsCertificates&) = delete;
  TlsCertificates& operator=(const TlsCertificates&) = delete;

  // Puts the PEM texts in force for the handshakes that follow. Throws Exception, keeping
  // the pair in force, when either does not parse or the key does not fit the certificate.
  void Replace(const std::string& certificatePem, const std::string& keyPem);

  // Makes this object the one the callback reads (null: none).
  static void SetCurrent(TlsCertificates* certificates);

  // gnutls_certificate_retrieve_function2, for MHD_OPTION_HTTPS_CERT_CALLBACK.
  static int Retrieve(gnutls_session_t session, const gnutls_datum_t* requestedCas,
                      int requestedCount, const gnutls_pk_algorithm_t* algorithms,
                      int algorithmCount, gnutls_pcert_st** chain, unsigned int* chainLength,
                      gnutls_privkey_t* key);

 private:
  struct Pair;
  mutable std::mutex FMutex;
  // Every pair ever put in force, the last in force now. A pair is never freed while the
  // server runs: the library may hold pointers into it for a handshake under way, and
  // reloads are few.
  std::vector<std::unique_ptr<Pair>> FPairs;
};
