#pragma once

#include <omniORB4/CORBA.h>
#include <omniORB4/sslContext.h>

#include <string>

// The SSL context of the ORB's SSL transport, read from separate PEM files: the
// certificate authorities that a peer's certificate must chain to, this side's certificate
// and its private key (with an optional password). The peer must present a certificate
// that chains to the authorities, on both ends of a connection.
//
// Made before the ORB starts and handed to the transport (sslContext::singleton), which
// reads the files once when the ORB starts; a file that cannot be used makes the start fail,
// and FailureText() then tells why. Used by the ORB's threads afterwards.
class SslFileContext : public sslContext {
 public:
  SslFileContext(std::string caFile, std::string certificateFile, std::string keyFile,
                 std::string password);

  // Why the last start of a context failed; empty when none did.
  static std::string FailureText();

 protected:
  void set_CA() override;
  void set_certificate() override;
  void set_privatekey() override;

 private:
  [[noreturn]] void Fail(const std::string& what, const std::string& file);

  std::string FCAFile;
  std::string FCertificateFile;
  std::string FKeyFile;
  std::string FPassword;
};
