#pragma once

#include <omniORB4/CORBA.h>
#include <omniORB4/sslContext.h>

#include <string>

// The SSL context of the ORB's SSL transport, read from separate PEM files: the
// certificate authorities that a peer's certificate must chain to, this side's certificate
// and its private key (with an optional password). The peer must present a certificate
// that chains to the authorities, on both ends of a connection.
//
// Both ends speak TLS 1.2 or later. A client's context (`checkServerName`) also requires
// the server's certificate to be issued for one of the servers the client was given
// (ExpectServerName: a host name, or an IP address, checked against the certificate's
// names as a browser checks them). The peer's address is not known to the check, so with
// several servers a certificate of any of them is taken from each.
//
// Made before the ORB starts and handed to the transport (sslContext::singleton), which
// reads the files once when the ORB starts; a file that cannot be used makes the start fail,
// and FailureText() then tells why. Used by the ORB's threads afterwards.
class SslFileContext : public sslContext {
 public:
  SslFileContext(std::string caFile, std::string certificateFile, std::string keyFile,
                 std::string password, bool checkServerName = false);

  // Why the last start of a context failed; empty when none did.
  static std::string FailureText();

  // Adds a server (a host name or an IP address, IPv6 with or without brackets) whose
  // certificate a client's context accepts. Any thread.
  static void ExpectServerName(const std::string& host);

  // Why the last server certificate was refused for its name, and forgets it; empty when
  // none was. Any thread.
  static std::string TakeServerNameFailure();

 protected:
  void set_supported_versions() override;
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
