/*
 * Makes throw-away certificates by running the openssl program through the shell. Make creates two
 * self-signed authorities, then a server key with its signing request, and last has the authority
 * "ca" sign that request. The signing step reads files the earlier commands wrote, so their order
 * matters. The first command to fail ends Make with an exception and leaves what was already
 * written in the folder.
 */
#include "tests/support/TestCertificates.h"

#include <cstdlib>
#include <stdexcept>

namespace {

// Keeps spaces and `$` in a path from the shell; the path must hold no single quote of its own.
std::string Quoted(const std::string& path) { return "'" + path + "'"; }

void Run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("openssl failed: " + command);
  }
}

// A self-signed authority named `name`: FOLDER/name.pem and FOLDER/name.key.
void MakeAuthority(const std::string& folder, const std::string& name) {
  Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj /CN=" +
      name + "-authority -addext basicConstraints=critical,CA:TRUE -keyout " +
      Quoted(folder + "/" + name + ".key") + " -out " + Quoted(folder + "/" + name + ".pem"));
}

}  // namespace

bool TestCertificates::Available() { return std::system("openssl version >/dev/null 2>&1") == 0; }

TestCertificates TestCertificates::Make(const std::string& folder, bool rsaServerKey) {
  TestCertificates made{folder + "/ca.pem", folder + "/server.pem", folder + "/server.key",
                        folder + "/stranger.pem"};
  MakeAuthority(folder, "ca");
  MakeAuthority(folder, "stranger");
  const std::string request = folder + "/server.csr";
  const std::string extensions = folder + "/server.ext";
  Run("printf 'subjectAltName=IP:127.0.0.1\\nextendedKeyUsage=serverAuth\\n' > " +
      Quoted(extensions));
  Run(std::string("openssl req -new -newkey ") +
      (rsaServerKey ? "rsa:2048" : "ec -pkeyopt ec_paramgen_curve:prime256v1") +
      " -nodes -subj /CN=127.0.0.1 -keyout " + Quoted(made.serverKey) + " -out " + Quoted(request));
  // Needs ca.pem and ca.key from MakeAuthority; -CAcreateserial makes the serial number file
  // openssl wants, so none has to be prepared.
  Run("openssl x509 -req -days 2 -in " + Quoted(request) + " -CA " + Quoted(made.caPem) +
      " -CAkey " + Quoted(folder + "/ca.key") + " -CAcreateserial -extfile " + Quoted(extensions) +
      " -out " + Quoted(made.serverPem));
  return made;
}
