/*
 * Loads the PEM files into the SSL_CTX through the overridden set_ methods and, for a client, adds
 * a name check to OpenSSL's chain check. The first load step that fails goes through Fail, which
 * stores a readable text and throws CORBA INITIALIZE. The expected names and both failure texts
 * are shared by the whole process, each group under its own mutex, so the static methods need no
 * context object.
 */
#include "corba/SslFileContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <mutex>
#include <set>
#include <utility>

namespace {

std::mutex gFailureLock;
std::string gFailureText;

// Hands the key's password to OpenSSL.
int PasswordCallback(char* buffer, int size, int /*writing*/, void* userData) {
  const auto* password = static_cast<const std::string*>(userData);
  if (!password || size <= 0) return 0;
  const int length = static_cast<int>(std::min<size_t>(password->size(), size_t(size)));
  std::memcpy(buffer, password->data(), static_cast<size_t>(length));
  return length;
}

// ERR_get_error removes what it returns, so the thread's queue is empty afterwards and a later
// failure does not repeat these errors.
std::string OpenSslErrors() {
  std::string text;
  while (unsigned long code = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(code, line, sizeof line);
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text;
}

std::mutex gServerNamesLock;
std::set<std::string> gServerNames;
std::string gServerNameFailure;

bool CertificateNames(X509* certificate, const std::string& host) {
  std::string name = host;
  // An IPv6 address may come in brackets, but OpenSSL parses it bare: "[::1]" is checked as "::1".
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  // For a host name this call returns an error code rather than 1, and the check goes on to the
  // DNS names.
  if (X509_check_ip_asc(certificate, name.c_str(), 0) == 1) return true;
  return X509_check_host(certificate, name.data(), name.size(), 0, nullptr) == 1;
}

// The chain is checked by OpenSSL before; at the server's own certificate (depth 0) its
// names must cover one of the expected servers.
int VerifyServerName(int chainOk, X509_STORE_CTX* store) {
  // A failed chain stays failed, and certificates above depth 0 keep OpenSSL's verdict, since only
  // the server's own carries its name.
  if (chainOk != 1 || X509_STORE_CTX_get_error_depth(store) != 0) return chainOk;
  X509* certificate = X509_STORE_CTX_get_current_cert(store);
  std::lock_guard lock(gServerNamesLock);
  std::string names;
  for (const std::string& host : gServerNames) {
    if (certificate != nullptr && CertificateNames(certificate, host)) return 1;
    names += (names.empty() ? "" : ", ") + host;
  }
  gServerNameFailure = "сертификат сервера выдан не для адреса " +
                       (names.empty() ? std::string("(адрес не задан)") : names);
  // Without this the handshake would fail with no matching verify error. With no expected names
  // the loop accepts nothing, so each server is refused.
  X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
  return 0;
}

}  // namespace

void SslFileContext::ExpectServerName(const std::string& host) {
  std::lock_guard lock(gServerNamesLock);
  gServerNames.insert(host);
}

std::string SslFileContext::TakeServerNameFailure() {
  std::lock_guard lock(gServerNamesLock);
  return std::exchange(gServerNameFailure, std::string());
}

void SslFileContext::set_supported_versions() {
  // SSL 3.0, TLS 1.0 and 1.1 are refused on both ends.
  SSL_CTX_set_min_proto_version(get_SSL_CTX(), TLS1_2_VERSION);
}

SslFileContext::SslFileContext(std::string caFile, std::string certificateFile, std::string keyFile,
                               std::string password, bool checkServerName)
    // The base keeps the names only for its own readers, which this class replaces.
    : sslContext("", "", ""),
      FCAFile(std::move(caFile)),
      FCertificateFile(std::move(certificateFile)),
      FKeyFile(std::move(keyFile)),
      FPassword(std::move(password)) {
  if (checkServerName) verify_callback = &VerifyServerName;
  std::lock_guard lock(gFailureLock);
  gFailureText.clear();
}

std::string SslFileContext::FailureText() {
  std::lock_guard lock(gFailureLock);
  return gFailureText;
}

void SslFileContext::Fail(const std::string& what, const std::string& file) {
  std::string text = what + " '" + file + "'";
  const std::string details = OpenSslErrors();
  if (!details.empty()) text += ": " + details;
  {
    std::lock_guard lock(gFailureLock);
    gFailureText = text;
  }
  // The exception carries no text, so the reason has to be stored before the throw.
  OMNIORB_THROW(INITIALIZE, 0, CORBA::COMPLETED_NO);
}

void SslFileContext::set_CA() {
  if (SSL_CTX_load_verify_locations(get_SSL_CTX(), FCAFile.c_str(), nullptr) != 1) {
    Fail("Не удалось прочитать файл центра сертификации", FCAFile);
  }
}

void SslFileContext::set_certificate() {
  if (SSL_CTX_use_certificate_chain_file(get_SSL_CTX(), FCertificateFile.c_str()) != 1) {
    Fail("Не удалось прочитать файл сертификата", FCertificateFile);
  }
}

void SslFileContext::set_privatekey() {
  SSL_CTX* context = get_SSL_CTX();
  SSL_CTX_set_default_passwd_cb(context, PasswordCallback);
  // OpenSSL keeps this pointer, not a copy, so FPassword must stay in place while the context may
  // still read a key.
  SSL_CTX_set_default_passwd_cb_userdata(context, &FPassword);
  if (SSL_CTX_use_PrivateKey_file(context, FKeyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    Fail("Не удалось прочитать файл ключа", FKeyFile);
  }
  // Compares the key with the certificate already in the context, so set_certificate must have run
  // before.
  if (SSL_CTX_check_private_key(context) != 1) {
    Fail("Ключ не подходит к сертификату", FCertificateFile);
  }
}
