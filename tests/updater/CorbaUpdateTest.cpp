// The whole hand-over over the CORBA transport: connection settings with only a CORBA
// section (no ServerMode), the client library in the program folder, and appserver serving
// the master copy through its CORBA front.
#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
}  // namespace updater_test
