/*
 * Loads the PEM files into the OpenSSL context held by the base class and turns a failed load into
 * a CORBA INITIALIZE exception. That exception carries no message, so Fail first leaves the text
 * in a process-wide string guarded by a mutex, where the static FailureText finds it later. The
 * certificate has to be loaded before the key, because the key is checked against it.
 */
#include "corba/SslFileContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>
#include <mutex>
#include <utility>

namespace {

std::mutex gFailureLock;
std::string gFailureText;

// Hands the key's password to OpenSSL.
int PasswordCallback(char* buffer, int size, int /*writing*/, void* userData) {
  const auto* password = static_cast<const std::string*>(userData);
  if (!password || size <= 0) return 0;
  // Clipped to the buffer's size so the copy cannot overrun it; no terminator is written, as
  // OpenSSL goes by the returned length.
  const int length = static_cast<int>(std::min<size_t>(password->size(), size_t(size)));
  std::memcpy(buffer, password->data(), static_cast<size_t>(length));
  return length;
}

std::string OpenSslErrors() {
  std::string text;
  // ERR_get_error removes what it returns, so this empties the thread's queue, oldest error first.
  while (unsigned long code = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(code, line, sizeof line);
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text;
}

}  // namespace

SslFileContext::SslFileContext(std::string caFile, std::string certificateFile, std::string keyFile,
                               std::string password)
    // The base keeps the names only for its own readers, which this class replaces.
    : sslContext("", "", ""),
      FCAFile(std::move(caFile)),
      FCertificateFile(std::move(certificateFile)),
      FKeyFile(std::move(keyFile)),
      FPassword(std::move(password)) {
  std::lock_guard lock(gFailureLock);
  // Keeps the failure of an earlier context from being reported for this one.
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
  // OpenSSL stores the pointer, not the text, so FPassword must live as long as the context may
  // ask for it.
  SSL_CTX_set_default_passwd_cb_userdata(context, &FPassword);
  if (SSL_CTX_use_PrivateKey_file(context, FKeyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    Fail("Не удалось прочитать файл ключа", FKeyFile);
  }
  if (SSL_CTX_check_private_key(context) != 1) {
    Fail("Ключ не подходит к сертификату", FCertificateFile);
  }
}
