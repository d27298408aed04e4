/*
 * Keeps the certificate pairs for TLS handshakes and hands the newest to the library's callback.
 * Replace checks and parses the new texts into a Pair of its own and appends it under the lock as
 * the last step, so a failure before that leaves the pair in force alone. Retrieve finds the
 * object through gCurrent and reads the last pair under the same lock; SetCurrent must have been
 * called first, or handshakes get no certificate.
 */
#include "appserver/TlsCertificates.h"

#include <atomic>

#include "platform/Errors.h"

namespace {

std::atomic<TlsCertificates*> gCurrent{nullptr};

// Points into the string without copying, so the string must outlive the datum and stay unchanged.
gnutls_datum_t Datum(const std::string& text) {
  return {reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
          static_cast<unsigned int>(text.size())};
}

// The largest certificate chain taken.
constexpr unsigned kMaxChain = 16;

}  // namespace

struct TlsCertificates::Pair {
  std::vector<gnutls_pcert_st> chain;
  gnutls_privkey_t key = nullptr;

  // Deinitialises every chain entry, so the chain may hold only imported certificates when a Pair
  // is destroyed.
  ~Pair() {
    for (gnutls_pcert_st& certificate : chain) gnutls_pcert_deinit(&certificate);
    if (key != nullptr) gnutls_privkey_deinit(key);
  }
};

TlsCertificates::TlsCertificates() = default;

TlsCertificates::~TlsCertificates() {
  TlsCertificates* self = this;
  // Clears the pointer only if it still names this object; another object made current meanwhile
  // stays so.
  gCurrent.compare_exchange_strong(self, nullptr);
}

void TlsCertificates::Replace(const std::string& certificatePem, const std::string& keyPem) {
  const gnutls_datum_t certificate = Datum(certificatePem);
  const gnutls_datum_t key = Datum(keyPem);
  // The library's own check that the key fits the certificate.
  gnutls_certificate_credentials_t check = nullptr;
  if (gnutls_certificate_allocate_credentials(&check) != GNUTLS_E_SUCCESS) {
    throw Exception("Cannot check the TLS certificate: out of memory");
  }
  const int fits =
      gnutls_certificate_set_x509_key_mem(check, &certificate, &key, GNUTLS_X509_FMT_PEM);
  gnutls_certificate_free_credentials(check);
  if (fits < 0) {
    throw Exception(std::string("The TLS certificate and key do not go together: ") +
                    gnutls_strerror(fits));
  }
  auto pair = std::make_unique<Pair>();
  pair->chain.resize(kMaxChain);
  // Room for 16 on the way in, the number of certificates imported on the way out.
  unsigned int length = kMaxChain;
  const int imported = gnutls_pcert_list_import_x509_raw(pair->chain.data(), &length, &certificate,
                                                         GNUTLS_X509_FMT_PEM, 0);
  if (imported < 0) {
    // Nothing was imported, so the blank entries must go before the Pair's destructor reaches
    // them.
    pair->chain.clear();
    throw Exception(std::string("The TLS certificate chain cannot be read: ") +
                    gnutls_strerror(imported));
  }
  // Drops the unused entries: a chain of 2 leaves 2 of the 16.
  pair->chain.resize(length);
  if (gnutls_privkey_init(&pair->key) < 0 ||
      gnutls_privkey_import_x509_raw(pair->key, &key, GNUTLS_X509_FMT_PEM, nullptr, 0) < 0) {
    throw Exception("The TLS key cannot be read");
  }
  std::lock_guard lock(FMutex);
  FPairs.push_back(std::move(pair));
}

void TlsCertificates::SetCurrent(TlsCertificates* certificates) { gCurrent.store(certificates); }

int TlsCertificates::Retrieve(gnutls_session_t /*session*/, const gnutls_datum_t* /*requestedCas*/,
                              int /*requestedCount*/, const gnutls_pk_algorithm_t* /*algorithms*/,
                              int /*algorithmCount*/, gnutls_pcert_st** chain,
                              unsigned int* chainLength, gnutls_privkey_t* key) {
  TlsCertificates* current = gCurrent.load();
  // A negative result tells the library that there is no certificate, and the handshake fails.
  if (current == nullptr) return -1;
  std::lock_guard lock(current->FMutex);
  if (current->FPairs.empty()) return -1;
  // The library gets pointers that it uses after the lock is released. They stay valid when FPairs
  // grows, because the vector moves its unique_ptrs and not the Pairs.
  Pair& pair = *current->FPairs.back();
  *chain = pair.chain.data();
  *chainLength = static_cast<unsigned int>(pair.chain.size());
  *key = pair.key;
  return 0;
}
