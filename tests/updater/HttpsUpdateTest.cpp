// The server update over HTTPS end to end: updater.exe against appserver serving TLS with a
// certificate of a private authority, trusted through the connection settings' CAFile, the
// certificate checked always.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/AppServerProcess.h"
#include "tests/support/ProgramSandbox.h"
#include "tests/support/TestCertificates.h"

namespace updater_test {
namespace {

class HttpsUpdateTest : public ProgramSandbox {
 protected:
  void SetUp() override {
    ProgramSandbox::SetUp();
    if (!TestCertificates::Available()) GTEST_SKIP() << "openssl is missing";
    Make("keys/.made", "");
    certificates = TestCertificates::Make(Root() + "/keys");
    Make("master/Core.bpl", "core library, release 2\n");
    CopyProgram("VaroRurazadivo.exe", Root() + "/master");
    Make("program/Core.bpl", "core library, release 1\n");
    server = std::make_unique<AppServerProcess>(
        std::vector<std::string>{"--update-kind", "2", "--master", Root() + "/master", "--tls-cert",
                                 certificates.serverPem, "--tls-key", certificates.serverKey},
        Root() + "/appserver.stats");
  }

  // The program folder's settings for the server at https://127.0.0.1:PORT/, with the
  // CAFile line given (none when empty).
  void WriteHttpsSettings(const std::string& caFileLine) {
    Make("program/Orv2Clnt.ini", "[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=https://127.0.0.1:" +
                                     std::to_string(server->Port()) + "/\r\n" + caFileLine +
                                     "\r\n");
  }

  std::string CoreFile() const { return ProgramFolder() + "/Core.bpl"; }

  TestCertificates certificates;
  std::unique_ptr<AppServerProcess> server;
};

TEST_F(HttpsUpdateTest, UpdatesWithTheAuthorityOfTheSettings) {
  WriteHttpsSettings("CAFile=" + certificates.caPem);
  ProgramResult run = Run(UpdaterExe(), {"/UPDATEMODE", "/ROOTPROCESS:0"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Read(CoreFile()), "core library, release 2\n");
  EXPECT_EQ(server->Count("CLIENTUPDATE.get_file"), 1);
  EXPECT_TRUE(Eventually([&] { return ClientStarts().size() == 1; }));
}

// Without the server's authority the connection is refused with the library's reason, and
// nothing is asked of the server, let alone changed: never a fall-back to an unchecked one.
TEST_F(HttpsUpdateTest, RefusesAServerItCannotVerify) {
  struct Case {
    std::string caFileLine;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"", "SSL certificate problem"},  // the system's store does not know the authority
      {"CAFile=" + certificates.strangerCa, "SSL certificate problem"},
      {"CAFile=" + Root() + "/keys/missing.pem", "error setting certificate"},
  };
  for (const Case& c : cases) {
    WriteHttpsSettings(c.caFileLine);
    std::string before = ProgramFolderSnapshot();
    ProgramResult run = Run(UpdaterExe(), {"/UPDATEMODE", "/ROOTPROCESS:0"});
    EXPECT_EQ(run.exitCode, 1) << c.caFileLine << "\n" << run.err;
    EXPECT_NE(run.err.find("Не удалось подключиться к серверу приложения."), std::string::npos)
        << c.caFileLine << "\n"
        << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << c.caFileLine << "\n" << run.err;
    EXPECT_EQ(ProgramFolderSnapshot(), before) << c.caFileLine;
  }
  EXPECT_EQ(server->Count("job_process"), 0);
}

}  // namespace
}  // namespace updater_test
