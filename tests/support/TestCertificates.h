#pragma once

#include <string>

// A private certificate authority and a server certificate for 127.0.0.1 (in its subject and
// as its IP address name) signed by it, made afresh by the openssl program in a folder of the
// test; no key is ever kept in the source tree. A second, unrelated authority lets a test
// show that trust in the wrong one fails.
//
// Made by one test; one thread.
struct TestCertificates {
  std::string caPem;       // the authority's certificate
  std::string serverPem;   // the server's certificate
  std::string serverKey;   // the server's key, unencrypted
  std::string strangerCa;  // an authority that signed nothing here

  // Whether the openssl program can be run.
  static bool Available();
  // Writes the files into `folder` (which must exist). The server's key is an EC key, or
  // with `rsaServerKey` an RSA key (which a static-RSA key exchange could use). Throws
  // std::runtime_error naming the openssl command that failed.
  static TestCertificates Make(const std::string& folder, bool rsaServerKey = false);
};
