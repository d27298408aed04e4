// The whole hand-over over the CORBA transport: connection settings with only a CORBA
// section (no ServerMode), the client library in the program folder, and appserver serving
// the master copy through its CORBA front.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/AppServerProcess.h"
#include "tests/support/ProgramSandbox.h"

namespace updater_test {
namespace {

using Lines = std::vector<std::string>;

class CorbaUpdateTest : public ProgramSandbox {
 protected:
  void SetUp() override {
    ProgramSandbox::SetUp();
    if (!std::filesystem::exists(KS_BIN_DIR "/VuruZure.dll")) {
      GTEST_SKIP() << "the client library is not built";
    }
  }

  // appserver serving `master` over HTTP and CORBA; the program folder's settings name only
  // its CORBA address.
  std::unique_ptr<AppServerProcess> StartCorbaServer(const std::string& master) {
    const std::string portFile = Root() + "/corba.port";
    auto server = std::make_unique<AppServerProcess>(
        std::vector<std::string>{"--master", master, "--corba-listen", "127.0.0.1:0",
                                 "--corba-port-file", portFile},
        Root() + "/appserver.stats");
    std::ifstream in(portFile);
    int port = 0;
    in >> port;
    EXPECT_GT(port, 0);
    Make("program/Orv2Clnt.ini", "[CORBA]\r\nServer=127.0.0.1:" + std::to_string(port) + "\r\n");
    return server;
  }
};

TEST_F(CorbaUpdateTest, ClientHandsOverAndIsUpdatedFromTheServerOverCorba) {
  const std::string master = Root() + "/master";
  Make("master/Core.bpl", "core library, release 2\n");
  Make("master/Reports.bpl", "reports library, release 2\n");
  CopyProgram("VaroRurazadivo.exe", master);
  CopyProgram("updater.exe", master);
  CopyProgram("VuruZure.dll", master);
  Make("program/Core.bpl", "core library, release 1\n");
  Make("program/Legacy.bpl", "a library the new release no longer ships\n");
  CopyProgram("VuruZure.dll", ProgramFolder());
  auto server = StartCorbaServer(master);

  ProgramResult run = Run(ClientExe(), {"/CHECKUPDATE"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The updater runs on and starts the client again when it is done.
  ASSERT_TRUE(Eventually([&] { return ClientStarts().size() == 2; })) << run.err;
  EXPECT_TRUE(Eventually([&] {
    Lines log = LogMessages();
    return !log.empty() && log.back() == "Connection close: ok";
  }));
  EXPECT_EQ(ClientStarts().back().find("/AFTERUPDATE") != std::string::npos, true)
      << ClientStarts().back();

  EXPECT_EQ(Read(ProgramFolder() + "/Core.bpl"), "core library, release 2\n");
  EXPECT_EQ(Read(ProgramFolder() + "/Reports.bpl"), "reports library, release 2\n");
  EXPECT_FALSE(Exists(ProgramFolder() + "/Legacy.bpl"));
  EXPECT_TRUE(Exists(ProgramFolder() + "/VuruZure.dll"));
  // The settings name no HTTP address: everything went over the CORBA front.
  EXPECT_GE(server->Count("SESSIONPROVIDER.login"), 1);
  EXPECT_GE(server->Count("CLIENTUPDATE.get_file"), 2);
  // The library was loaded from its temporary copy, which is gone after the run.
  const Lines log = LogMessages();
  EXPECT_NE(std::find(log.begin(), log.end(), "Updater finished"), log.end());
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Root() + "/tmp")) {
    EXPECT_NE(entry.path().filename(), "vuruzure.dll.!!!") << entry.path();
  }
}

// Secure CORBA: the certificate provider "VuruSslFiles.Files" is found through the class
// registration that ksreg writes into the machine settings store, as an installer would;
// the updater registers no library of its folder.
class CorbaSslUpdateTest : public CorbaUpdateTest {
 protected:
  void SetUp() override {
    CorbaUpdateTest::SetUp();
    if (IsSkipped()) return;
    if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl";
    keys = Root() + "/keys";
    std::filesystem::create_directories(keys);
    Openssl(
        "req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=ca -keyout " +
        keys + "/ca.key -out " + keys + "/ca.pem");
    MakeCertificate("server", "IP:127.0.0.1");
    MakeCertificate("elsewhere", "DNS:elsewhere.example");
    MakeCertificate("client", "");
    Make("config/ZodeveVirevud/VuruSslFiles.ini",
         "[Default]\nCAFile=" + keys + "/ca.pem\nCertificateFile=" + keys +
             "/client.pem\nKeyFile=" + keys + "/client.key\n");
    // The provider lies outside the program folder, where an installer put it.
    std::filesystem::create_directories(Root() + "/opt");
    CopyProgram("VuruSslFiles.ocx", Root() + "/opt");
  }

  void Openssl(const std::string& arguments) {
    ASSERT_EQ(std::system(("openssl " + arguments + " >/dev/null 2>&1").c_str()), 0) << arguments;
  }

  // A key and a certificate signed by the test's authority, for the names `altNames`.
  void MakeCertificate(const std::string& name, const std::string& altNames) {
    const std::string base = keys + "/" + name;
    const std::string subject =
        altNames.empty() ? "client" : altNames.substr(altNames.find(':') + 1);
    Openssl("req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" +
            subject + " -keyout " + base + ".key -out " + base + ".csr");
    std::string extensions;
    if (!altNames.empty()) {
      Make("keys/" + name + ".ext", "subjectAltName=" + altNames + "\n");
      extensions = " -extfile " + base + ".ext";
    }
    Openssl("x509 -req -days 2 -in " + base + ".csr -CA " + keys + "/ca.pem -CAkey " + keys +
            "/ca.key -CAcreateserial" + extensions + " -out " + base + ".pem");
  }

  void RegisterProvider() {
    const std::string classes = "HKLM\\Software\\Classes\\";
    const std::string classId = "{3F6A1C2E-8B47-4D9E-A5C1-7E2B90D4F613}";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"add", classes + "VuruSslFiles.Files\\CLSID", "/ve", "/d",
                                   classId},
          std::vector<std::string>{"add", classes + "CLSID\\" + classId + "\\InprocServer32", "/ve",
                                   "/d", Root() + "/opt/VuruSslFiles.ocx"}}) {
      const ProgramResult added = Run(KS_BIN_DIR "/ksreg", args);
      ASSERT_EQ(added.exitCode, 0) << added.err;
    }
  }

  // appserver serving `master` over SSL only with the certificate `name`.
  std::unique_ptr<AppServerProcess> StartSslServer(const std::string& master,
                                                   const std::string& name) {
    const std::string portFile = Root() + "/corba.port";
    auto server = std::make_unique<AppServerProcess>(
        std::vector<std::string>{"--master", master, "--corba-listen", "127.0.0.1:0",
                                 "--corba-port-file", portFile, "--corba-ssl-cert",
                                 keys + "/" + name + ".pem", "--corba-ssl-key",
                                 keys + "/" + name + ".key", "--corba-ssl-ca", keys + "/ca.pem"},
        Root() + "/appserver.stats");
    std::ifstream in(portFile);
    int port = 0;
    in >> port;
    EXPECT_GT(port, 0);
    Make("program/Orv2Clnt.ini", "[CORBA]\r\nServer=127.0.0.1:" + std::to_string(port) +
                                     "\r\nUseSSL=TRUE\r\nSSLProvider=VuruSslFiles.Files\r\n");
    return server;
  }

  void MakeFolders() {
    Make("master/Core.bpl", "core library, release 2\n");
    CopyProgram("VaroRurazadivo.exe", Root() + "/master");
    CopyProgram("VuruZure.dll", Root() + "/master");
    Make("program/Core.bpl", "core library, release 1\n");
    CopyProgram("VuruZure.dll", ProgramFolder());
  }

  std::string keys;
};

TEST_F(CorbaSslUpdateTest, UpdatesWithTheProviderRegisteredForTheMachine) {
  MakeFolders();
  RegisterProvider();
  auto server = StartSslServer(Root() + "/master", "server");
  const ProgramResult run = Run(UpdaterExe(), {"/UPDATEMODE", "/ROOTPROCESS:0"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Read(ProgramFolder() + "/Core.bpl"), "core library, release 2\n");
  EXPECT_GE(server->Count("CLIENTUPDATE.get_file"), 1);
}

TEST_F(CorbaSslUpdateTest, AServerCertificateForAnotherNameIsRefused) {
  MakeFolders();
  RegisterProvider();
  auto server = StartSslServer(Root() + "/master", "elsewhere");
  const ProgramResult run = Run(UpdaterExe(), {"/UPDATEMODE", "/ROOTPROCESS:0"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(Read(ProgramFolder() + "/Core.bpl"), "core library, release 1\n");
  std::string log;
  for (const std::string& line : LogMessages()) log += line + "\n";
  EXPECT_NE(log.find("сертификат сервера выдан не для адреса 127.0.0.1"), std::string::npos) << log;
  EXPECT_EQ(server->Count("SESSIONPROVIDER.login"), 0);
}

}  // namespace
}  // namespace updater_test
