// Secure CORBA connections: appserver's CORBA front taking SSL connections only, and the
// session's transport setting up the ORB's SSL transport with the texts of the certificate
// provider library. A test certificate authority is made with openssl for each test.
//
// The ORB's settings are fixed for a process once it runs, so each login runs in a process
// of its own (a death test in the "threadsafe" style starts the test program anew).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/IniFile.h"
#include "common/XmlHelpers.h"
#include "jobs/NError.h"
#include "jobs/NServerExec.h"
#include "server/KsComObj.h"
#include "server/NServerConn.Corba.h"
#include "server/NServerMain.h"
#include "tests/server/TestSupport.h"
#include "tests/support/AppServerProcess.h"

namespace {

const std::string kAppServer = KS_BIN_DIR "/appserver";
const std::string kProvider = KS_BIN_DIR "/VuruSslFiles.ocx";
constexpr char kKeyPassword[] = "ключ 2 pass";

class CorbaSslTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kAppServer) || !std::filesystem::exists(kProvider) ||
        std::system("openssl version >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "appserver, the certificate provider or openssl is missing";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MakeAuthority("ca");
    MakeAuthority("rogue");
    MakeCertificate("server", "ca", "");
    MakeCertificate("client", "ca", kKeyPassword);
    MakeCertificate("stranger", "rogue", "");
    const std::string portFile = (folder / "corba.port");
    server = std::make_unique<AppServerProcess>(
        std::vector<std::string>{"--corba-listen", "127.0.0.1:0", "--corba-port-file", portFile,
                                 "--corba-ssl-cert", Pem("server"), "--corba-ssl-key",
                                 Key("server"), "--corba-ssl-ca", Pem("ca")},
        (folder / "appserver.stats"));
    std::ifstream(portFile) >> corbaPort;
    ASSERT_GT(corbaPort, 0);
    SetServerLibraryFolder(KS_BIN_DIR);
  }

  std::string Pem(const std::string& name) const { return (folder / name + ".pem"); }
  std::string Key(const std::string& name) const { return (folder / name + ".key"); }

  static void Run(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
  }

  void MakeAuthority(const std::string& name) {
    Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=" +
        name + "-authority -keyout " + Key(name) + " -out " + Pem(name));
  }

  // A key (encrypted when `password` is given) and a certificate signed by `authority`.
  void MakeCertificate(const std::string& name, const std::string& authority,
                       const std::string& password) {
    const std::string encryption =
        password.empty() ? std::string() : " -aes256 -pass file:" + PasswordFile(password);
    Run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256" + encryption + " -out " +
        Key(name));
    const std::string passIn =
        password.empty() ? std::string() : " -passin file:" + PasswordFile(password);
    Run("openssl req -new -key " + Key(name) + passIn + " -subj /CN=127.0.0.1 -out " +
        (folder / name + ".csr"));
    Run("openssl x509 -req -days 2 -in " + (folder / name + ".csr") + " -CA " + Pem(authority) +
        " -CAkey " + Key(authority) + " -CAcreateserial -out " + Pem(name));
  }

  std::string PasswordFile(const std::string& password) const {
    const std::string path = (folder / "key.password");
    std::ofstream(path) << password << "\n";
    return path;
  }

  // Writes the certificate provider's settings for the client `name`.
  void WriteProviderSettings(const std::string& name, const std::string& password) const {
    const std::filesystem::path settings =
        std::filesystem::path(folder.Path()) / "config" / "ZodeveVirevud";
    std::filesystem::create_directories(settings);
    std::ofstream((settings / "VuruSslFiles.ini").string())
        << "[Default]\nCAFile=" << Pem("ca") << "\nCertificateFile=" << Pem(name)
        << "\nKeyFile=" << Key(name)
        << (password.empty() ? "" : "\nKeyPasswordFile=" + PasswordFile(password)) << "\n";
  }

  // Logs in anonymously over the settings' CORBA section, runs one task and ends the
  // process: exit code 0 and "login ok" after success, 1 and the error after a failure.
  // The process ends without unwinding and without the handlers of exit (the ORB's threads
  // still run), so the server this process started and its folder are ended here first.
  [[noreturn]] void LoginAndExit(const std::string& corbaSection) {
    int code = 1;
    try {
      RegisterLibrary(kProvider);
      const IniFile settings = IniFile::FromText(
          "[CORBA]\r\nServer=127.0.0.1:" + std::to_string(corbaPort) + "\r\n" + corbaSection);
      TNServer session;
      session.Init(&settings);
      session.OpenNoBody();
      const std::string answer = GetNServerTaskIntf(&session, kProcTypeProcedure, "clientupdate",
                                                    "get_resource_description")
                                     ->ExecText();
      if (LoadXMLRoot(answer).IsNull()) throw std::runtime_error("empty answer");
      session.Close(true);
      std::fprintf(stderr, "login ok\n");
      code = 0;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "refused: %s\n", error.what());
    }
    server.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder.Path(), ignored);
    std::fflush(stderr);
    std::_Exit(code);
  }

  test_support::ScratchFolder folder;
  EnvOverride configHome{"XDG_CONFIG_HOME", (folder / "config")};
  EnvOverride dataHome{"XDG_DATA_HOME", folder.Path()};
  std::unique_ptr<AppServerProcess> server;
  int corbaPort = 0;
};

constexpr char kSslSection[] = "UseSSL=true\r\nSSLProvider=VuruSslFiles.Files\r\n";

TEST_F(CorbaSslTest, CertificateFromTheProviderOpensASecureSession) {
  WriteProviderSettings("client", kKeyPassword);
  EXPECT_EXIT(LoginAndExit(kSslSection), testing::ExitedWithCode(0), "login ok");
}

TEST_F(CorbaSslTest, CertificateOfAnotherAuthorityIsRefused) {
  WriteProviderSettings("stranger", "");
  EXPECT_EXIT(LoginAndExit(kSslSection), testing::ExitedWithCode(1), "refused: ");
}

TEST_F(CorbaSslTest, WrongKeyPasswordIsReportedWithTheKeyFile) {
  WriteProviderSettings("client", "not the password");
  EXPECT_EXIT(LoginAndExit(kSslSection), testing::ExitedWithCode(1),
              "refused: .*Не удалось прочитать файл ключа");
}

TEST_F(CorbaSslTest, PlainConnectionIsRefused) {
  EXPECT_EXIT(LoginAndExit(""), testing::ExitedWithCode(1), "refused: ");
}

TEST_F(CorbaSslTest, UnknownProviderClassIsNamed) {
  EXPECT_EXIT(LoginAndExit("UseSSL=TRUE\r\nSSLProvider=NoSuch.Provider\r\n"),
              testing::ExitedWithCode(1), "Класс NoSuch.Provider не зарегистрирован.");
}

// The CORBA front's SSL takes TLS 1.2 and later only, whatever the client offers and
// even where the machine's OpenSSL settings would allow older versions.
TEST_F(CorbaSslTest, OldProtocolVersionsAreRefused) {
  const std::string permissive = (folder / "openssl.cnf");
  std::ofstream(permissive) << "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\n"
                               "system_default = lax\n[lax]\nMinProtocol = TLSv1\n"
                               "CipherString = DEFAULT@SECLEVEL=0\n";
  EnvOverride lax("OPENSSL_CONF", permissive);
  const std::string portFile = (folder / "lax.port");
  AppServerProcess laxServer(
      {"--corba-listen", "127.0.0.1:0", "--corba-port-file", portFile, "--corba-ssl-cert",
       Pem("server"), "--corba-ssl-key", Key("server"), "--corba-ssl-ca", Pem("ca")},
      (folder / "lax.stats"));
  int port = 0;
  std::ifstream(portFile) >> port;
  ASSERT_GT(port, 0);
  const struct {
    const char* version;
    bool accepted;
  } cases[] = {{"-tls1", false}, {"-tls1_1", false}, {"-tls1_2", true}, {"-tls1_3", true}};
  const std::string password = PasswordFile(kKeyPassword);
  for (const auto& c : cases) {
    const std::string command =
        "timeout 30 openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " -CAfile " +
        Pem("ca") + " -cert " + Pem("client") + " -key " + Key("client") +
        " -pass file:" + password + " " + c.version + " </dev/null >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()) == 0, c.accepted) << c.version;
  }
}

}  // namespace
