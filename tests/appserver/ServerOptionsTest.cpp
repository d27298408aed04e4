#include <gtest/gtest.h>

#include "appserver/ServerOptions.h"
#include "platform/Errors.h"

namespace {

AppServerOptions Parse(const std::vector<std::string>& args) { return ParseAppServerOptions(args); }

TEST(ServerOptions, DefaultsListenOnLoopbackAnyPort) {
  AppServerOptions options = Parse({});
  EXPECT_EQ(options.listenHost, "127.0.0.1");
  EXPECT_EQ(options.listenPort, 0);
  EXPECT_TRUE(options.clientCaFile.empty());
  EXPECT_TRUE(options.anonymousLogin);
  EXPECT_EQ(options.sessionIdleSeconds, 8 * 60 * 60);
  EXPECT_EQ(options.slowMs, 1000);
  EXPECT_FALSE(options.updateKind.has_value());
  EXPECT_FALSE(options.shareFolder.has_value());
}

TEST(ServerOptions, ReadsValuesInBothForms) {
  AppServerOptions options =
      Parse({"--listen", "0.0.0.0:8080", "--slow-ms=250", "--slow-task", "CLIENTUPDATE",
             "--slow-task=ECHO.run", "--client-ca", "ca.pem", "--no-anonymous", "--session-idle=60",
             "--max-sessions-per-user", "3", "--update-kind", "2", "--share-folder=", "--users",
             "u.txt", "--verbose", "--help"});
  EXPECT_EQ(options.listenHost, "0.0.0.0");
  EXPECT_EQ(options.listenPort, 8080);
  EXPECT_EQ(options.slowMs, 250);
  EXPECT_EQ(options.slowTasks, (std::vector<std::string>{"CLIENTUPDATE", "ECHO.run"}));
  EXPECT_EQ(options.clientCaFile, "ca.pem");
  EXPECT_FALSE(options.anonymousLogin);
  EXPECT_EQ(options.sessionIdleSeconds, 60);
  EXPECT_EQ(options.maxSessionsPerUser, 3);
  EXPECT_EQ(options.updateKind, 2);
  EXPECT_EQ(options.shareFolder, "");  // present but empty is still sent
  EXPECT_EQ(options.usersFile, "u.txt");
  EXPECT_TRUE(options.verbose);
  EXPECT_TRUE(options.showHelp);
  EXPECT_EQ(Parse({"--listen", "[::1]:0"}).listenHost, "::1");
}

TEST(ServerOptions, ReadsTheCorbaFront) {
  EXPECT_FALSE(Parse({}).corbaListen.has_value());
  AppServerOptions options =
      Parse({"--corba-listen", "127.0.0.1:0", "--corba-port-file=p", "--corba-ssl-cert", "c.pem",
             "--corba-ssl-key", "k.pem", "--corba-ssl-ca", "ca.pem"});
  EXPECT_EQ(options.corbaListen, "127.0.0.1:0");
  EXPECT_EQ(options.corbaPortFile, "p");
  EXPECT_EQ(options.corbaSslCert, "c.pem");
  EXPECT_EQ(options.corbaSslKey, "k.pem");
  EXPECT_EQ(options.corbaSslCA, "ca.pem");
}

TEST(ServerOptions, ReadsFaultRules) {
  AppServerOptions options = Parse({
      "--fault-error",
      "ECHO:Сбой: подробности",
      "--fault-ignorable",
      "CLIENTUPDATE.get_file:1234:PARAM:X",
      "--fault-orv",
      "ECHO:17:text",
      "--fault-drop",
      "job_get_status:3",
      "--fault-abort",
      "ECHO",
      "--fault-bad-gzip",
      "--fault-bad-gzip=CLIENTUPDATE:2",
      "--fault-job-fail",
      "SLOW",
      "--warning",
      "ECHO:look out",
  });
  ASSERT_EQ(options.faults.size(), 8u);
  const FaultRule& error = options.faults[0];
  EXPECT_EQ(error.kind, FaultKind::Error);
  EXPECT_EQ(error.selector, "ECHO");
  EXPECT_EQ(error.text, "Сбой: подробности");
  EXPECT_EQ(error.uses, -1);
  const FaultRule& ignorable = options.faults[1];
  EXPECT_EQ(ignorable.code, 1234);
  EXPECT_EQ(ignorable.text, "PARAM:X");
  EXPECT_EQ(options.faults[2].code, 17);
  EXPECT_EQ(options.faults[3].uses, 3);
  EXPECT_EQ(options.faults[4].uses, 1);
  EXPECT_EQ(options.faults[5].selector, "*");
  EXPECT_EQ(options.faults[5].uses, -1);
  EXPECT_EQ(options.faults[6].selector, "CLIENTUPDATE");
  EXPECT_EQ(options.faults[6].uses, 2);
  EXPECT_EQ(options.faults[7].kind, FaultKind::JobFail);
  ASSERT_EQ(options.warnings.size(), 1u);
  EXPECT_EQ(options.warnings[0].text, "look out");
}

TEST(ServerOptions, ReadsGates) {
  AppServerOptions defaults = Parse({});
  EXPECT_TRUE(defaults.gates.empty());
  EXPECT_EQ(defaults.gateWaitMs, 30000);
  AppServerOptions options =
      Parse({"--gate", "CLIENTUPDATE.get_file:4", "--gate=job_process:2", "--gate-ms", "250"});
  ASSERT_EQ(options.gates.size(), 2u);
  EXPECT_EQ(options.gates[0].selector, "CLIENTUPDATE.get_file");
  EXPECT_EQ(options.gates[0].count, 4);
  EXPECT_EQ(options.gates[1].selector, "job_process");
  EXPECT_EQ(options.gates[1].count, 2);
  EXPECT_EQ(options.gateWaitMs, 250);
}

TEST(ServerOptions, RefusesBadSwitches) {
  const std::vector<std::vector<std::string>> cases = {
      {"--unknown"},
      {"--listen"},
      {"--listen", "8080"},
      {"--listen", "h:70000"},
      {"--slow-ms", "-1"},
      {"--slow-ms", "x"},
      {"--cert-ok", "true"},
      {"--session-idle", "0"},
      {"--max-sessions-per-peer", "0"},
      {"--update-kind", "5"},
      {"--fault-error", "ECHO"},
      {"--fault-orv", "E:12345:t"},
      {"--fault-orv", "E:x:t"},
      {"--fault-drop", "E:0"},
      {"--fault-ignorable", "E:1"},
      {"--fault-drop", ":2"},
      {"--gate", "CLIENTUPDATE"},
      {"--gate", "CLIENTUPDATE:1"},
      {"--gate", "CLIENTUPDATE:x"},
      {"--gate-ms", "0"},
  };
  for (const auto& args : cases) {
    EXPECT_THROW(Parse(args), EConvertError) << args[0] << " " << (args.size() > 1 ? args[1] : "");
  }
}

TEST(ServerOptions, HelpNamesEverySwitch) {
  std::string help = AppServerHelpText();
  for (const char* name : {"--listen",
                           "--port-file",
                           "--corba-listen",
                           "--corba-port-file",
                           "--corba-ssl-cert",
                           "--corba-ssl-key",
                           "--corba-ssl-ca",
                           "--stats",
                           "--verbose",
                           "--users",
                           "--rights",
                           "--client-ca",
                           "--no-anonymous",
                           "--session-idle",
                           "--max-sessions-per-user",
                           "--max-sessions-per-peer",
                           "--job-keep",
                           "--job-memory",
                           "--slow-task",
                           "--slow-ms",
                           "--fault-error",
                           "--fault-exception",
                           "--fault-orv",
                           "--fault-ignorable",
                           "--fault-code8",
                           "--fault-abort",
                           "--fault-drop",
                           "--fault-bad-gzip",
                           "--fault-job-fail",
                           "--gate",
                           "--gate-ms",
                           "--warning",
                           "--hint",
                           "--master",
                           "--resource-description",
                           "--update-kind",
                           "--share-folder",
                           "--paths-list",
                           "--update-server-ini",
                           "--update-server-ini-file",
                           "--updater-params",
                           "--help"}) {
    EXPECT_NE(help.find(name), std::string::npos) << name;
  }
}

TEST(ServerOptions, ReadsTheReleaseGraceAndTheChunkLines) {
  EXPECT_EQ(Parse({}).releaseGraceSeconds, 3600);
  EXPECT_TRUE(Parse({}).logChunks);
  const AppServerOptions options = Parse({"--release-grace=0", "--log-chunks", "no"});
  EXPECT_EQ(options.releaseGraceSeconds, 0);
  EXPECT_FALSE(options.logChunks);
  EXPECT_TRUE(Parse({"--log-chunks=yes"}).logChunks);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--release-grace", "-1"}, {"--release-grace", "x"}, {"--log-chunks", "maybe"}}) {
    EXPECT_THROW(Parse(args), EConvertError) << args[0] << " " << args[1];
  }
  for (const char* name : {"--release-grace", "--log-chunks"}) {
    EXPECT_NE(AppServerHelpText().find(name), std::string::npos) << name;
  }
}

}  // namespace
