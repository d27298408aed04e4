/*
 * Checks how command-line switches and config file lines become an AppServerOptions. The tests
 * pass a list of arguments to Parse and compare the resulting fields, or expect EConvertError for
 * a malformed switch. Config files are written to a scratch folder and reach the parser through
 * --config, where switches from the command line take precedence. The help text is checked against
 * lists of switch names written out in the tests.
 */
#include <gtest/gtest.h>

#include "AppServerHarness.h"
#include "appserver/ServerOptions.h"
#include "platform/Errors.h"
#include "tests/support/ScratchFolder.h"

namespace {

// The list starts with the first switch; there is no program name in front of it.
AppServerOptions Parse(const std::vector<std::string>& args) { return ParseAppServerOptions(args); }

TEST(ServerOptions, DefaultsListenOnLoopbackAnyPort) {
  AppServerOptions options = Parse({});
  EXPECT_EQ(options.listenHost, "127.0.0.1");
  // Binding to port 0 lets the system choose a free port.
  EXPECT_EQ(options.listenPort, 0);
  EXPECT_TRUE(options.clientCaFile.empty());
  EXPECT_TRUE(options.anonymousLogin);
  EXPECT_EQ(options.sessionIdleSeconds, 8 * 60 * 60);
  EXPECT_EQ(options.slowMs, 1000);
  // Optional fields keep "not given" apart from a given value, which may be empty, as the share
  // folder in the next test shows.
  EXPECT_FALSE(options.updateKind.has_value());
  EXPECT_FALSE(options.shareFolder.has_value());
}

TEST(ServerOptions, ReadsValuesInBothForms) {
  // A value follows its switch as the next argument or after an equals sign. Switches such as
  // --no-anonymous and --verbose take no value and so leave the next argument alone.
  AppServerOptions options =
      Parse({"--listen", "0.0.0.0:8080", "--slow-ms=250", "--slow-task", "CLIENTUPDATE",
             "--slow-task=ECHO.run", "--client-ca", "ca.pem", "--no-anonymous", "--session-idle=60",
             "--max-sessions-per-user", "3", "--update-kind", "2", "--share-folder=", "--users",
             "u.txt", "--verbose", "--help"});
  EXPECT_EQ(options.listenHost, "0.0.0.0");
  EXPECT_EQ(options.listenPort, 8080);
  EXPECT_EQ(options.slowMs, 250);
  // A repeatable switch adds to its list in the order given, in whichever form it is written.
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
  // An IPv6 address has colons of its own, so brackets mark where it ends and the port begins.
  // They are not part of the stored host.
  EXPECT_EQ(Parse({"--listen", "[::1]:0"}).listenHost, "::1");
}

TEST(ServerOptions, ReadsTheCorbaFront) {
  EXPECT_FALSE(Parse({}).corbaListen.has_value());
  AppServerOptions options =
      Parse({"--corba-listen", "127.0.0.1:0", "--corba-port-file=p", "--corba-ssl-cert", "c.pem",
             "--corba-ssl-key", "k.pem", "--corba-ssl-ca", "ca.pem"});
  // Kept as one text, unlike --listen, which is split into host and port.
  EXPECT_EQ(options.corbaListen, "127.0.0.1:0");
  EXPECT_EQ(options.corbaPortFile, "p");
  EXPECT_EQ(options.corbaSslCert, "c.pem");
  EXPECT_EQ(options.corbaSslKey, "k.pem");
  EXPECT_EQ(options.corbaSslCA, "ca.pem");
}

TEST(ServerOptions, ReadsFaultRules) {
  // A rule begins with its selector, up to the first colon. What follows depends on the switch: a
  // text, a code and a text, or a number of uses. The text comes last and may hold colons itself,
  // as "PARAM:X" does.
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
  // Rules of different kinds share one list in command-line order, so the indexes below follow the
  // arguments above. The warning goes to a list of its own.
  ASSERT_EQ(options.faults.size(), 8u);
  const FaultRule& error = options.faults[0];
  EXPECT_EQ(error.kind, FaultKind::Error);
  EXPECT_EQ(error.selector, "ECHO");
  EXPECT_EQ(error.text, "Сбой: подробности");
  // No number of uses was given, which leaves -1 here, whereas --fault-abort without a number gets
  // 1 below.
  EXPECT_EQ(error.uses, -1);
  const FaultRule& ignorable = options.faults[1];
  EXPECT_EQ(ignorable.code, 1234);
  EXPECT_EQ(ignorable.text, "PARAM:X");
  EXPECT_EQ(options.faults[2].code, 17);
  EXPECT_EQ(options.faults[3].uses, 3);
  EXPECT_EQ(options.faults[4].uses, 1);
  // The bare switch applies to the selector "*", and the form with a value right after it is still
  // read as a rule of its own.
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
  // The number after the colon is required, and 2 is accepted here while the next test has 1
  // refused.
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
  // The rows cover unknown switches, missing values, numbers out of range and incomplete rules.
  // Limits lie close to accepted values: an idle time of 0 is refused though 60 is fine. A switch
  // with a single value may not come twice, even when the two are written in different forms.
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
      {"--listen", "127.0.0.1:1", "--listen", "127.0.0.1:2"},
      {"--slow-ms", "1", "--slow-ms=2"},
      {"--admin-listen", "h:"},
      {"--admin-listen", "70000"},
  };
  for (const auto& args : cases) {
    // The message names the failing row. Some rows have one argument, hence the check before the
    // second is read.
    EXPECT_THROW(Parse(args), EConvertError) << args[0] << " " << (args.size() > 1 ? args[1] : "");
  }
}

TEST(ServerOptions, ReadsTheAdminAddress) {
  AppServerOptions none = Parse({});
  EXPECT_FALSE(none.adminHost.has_value());
  // A port alone means the loopback address. The host stays unset without the switch, which tells
  // "no admin address" from port 0.
  AppServerOptions portOnly = Parse({"--admin-listen", "9180"});
  EXPECT_EQ(portOnly.adminHost, "127.0.0.1");
  EXPECT_EQ(portOnly.adminPort, 9180);
  AppServerOptions both = Parse({"--admin-listen=[::1]:0"});
  EXPECT_EQ(both.adminHost, "::1");
  EXPECT_EQ(both.adminPort, 0);
}

// A config file in a scratch folder of its own.
class ConfigFile {
 public:
  explicit ConfigFile(const std::string& text) : FPath(FFolder.Make("appserver.conf", text)) {}
  const std::string& Path() const { return FPath; }

 private:
  // Must be declared before FPath, whose initializer creates the file in this folder. The file is
  // there for as long as the object lives, so Parse has to run before it goes.
  test_support::ScratchFolder FFolder;
  std::string FPath;
};

TEST(ServerOptions, ReadsSwitchesFromAConfigFileThatTheCommandLineOverrides) {
  // A line holds a switch without its dashes, then an equals sign or a space, then the value.
  // Blank lines and leading spaces are skipped. A # starts a comment at the beginning of a line
  // but belongs to the value further on, so the warning's text is "a # b".
  ConfigFile file(
      "# the update server\n"
      "listen = 0.0.0.0:8080\n"
      "  slow-ms 250\n"
      "\n"
      "slow-task = CLIENTUPDATE\n"
      "slow-task ECHO.run\n"
      "no-anonymous\n"
      "share-folder =\n"
      "warning = ECHO:a # b\n");
  AppServerOptions options = Parse({"--config", file.Path()});
  EXPECT_EQ(options.configFile, file.Path());
  EXPECT_EQ(options.listenHost, "0.0.0.0");
  EXPECT_EQ(options.listenPort, 8080);
  EXPECT_EQ(options.slowMs, 250);
  EXPECT_EQ(options.slowTasks, (std::vector<std::string>{"CLIENTUPDATE", "ECHO.run"}));
  EXPECT_FALSE(options.anonymousLogin);
  // The equals sign with nothing after it gives an empty value, not a missing one.
  EXPECT_EQ(options.shareFolder, "");
  ASSERT_EQ(options.warnings.size(), 1u);
  EXPECT_EQ(options.warnings[0].text, "a # b");

  // A switch on the command line replaces every line of it in the file.
  AppServerOptions overridden = Parse({"--slow-ms=5", "--config=" + file.Path(), "--slow-task",
                                       "REPORT", "--listen", "127.0.0.1:9"});
  // --slow-ms stands before --config and still wins, so the position on the command line does not
  // matter.
  EXPECT_EQ(overridden.slowMs, 5);
  // The one task given here replaces both from the file; the lists are not joined.
  EXPECT_EQ(overridden.slowTasks, (std::vector<std::string>{"REPORT"}));
  EXPECT_EQ(overridden.listenPort, 9);
  // Switches that the command line leaves out keep their value from the file.
  EXPECT_FALSE(overridden.anonymousLogin);
}

TEST(ServerOptions, RefusesAConfigFileWithASwitchGivenTwiceOrNotOfTheForm) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"listen = 127.0.0.1:1\nlisten = 127.0.0.1:2\n", "--listen is given twice"},
      {"slow-ms = 1\n# fine\nno-such-switch = 2\n", ":3: 'no-such-switch' is no switch"},
      {"no-anonymous = yes\n", ":1: 'no-anonymous' takes no value"},
      {"master\n", ":1: 'master' needs a value"},
      {"config = other.conf\n", ":1: a config file cannot name another"},
  };
  for (const Case& c : cases) {
    ConfigFile file(c.text);
    try {
      Parse({"--config", file.Path()});
      // Reached when nothing was thrown. An exception of another type is not caught here and fails
      // the test.
      ADD_FAILURE() << c.text << " was taken";
    } catch (const EConvertError& error) {
      EXPECT_NE(error.Message().find(c.message), std::string::npos) << error.Message();
    }
  }
  EXPECT_THROW(Parse({"--config", "a.conf", "--config", "b.conf"}), EConvertError);
  // A file that cannot be opened is an error of the system, with its own exception type, not one
  // of a malformed switch.
  EXPECT_THROW(Parse({"--config", "/nonexistent/appserver.conf"}), EOSError);
}

TEST(ServerOptions, HelpNamesEverySwitch) {
  std::string help = AppServerHelpText();
  // The names are written out by hand, so a new switch is checked only once it is added to a list
  // like this.
  for (const char* name : {"--listen",
                           "--port-file",
                           "--admin-listen",
                           "--admin-port-file",
                           "--config",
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
  // Zero is a valid grace time, unlike the idle time, and a negative one is refused below.
  // --log-chunks takes "yes" or "no" as its value.
  const AppServerOptions options = Parse({"--release-grace=0", "--log-chunks", "no"});
  EXPECT_EQ(options.releaseGraceSeconds, 0);
  EXPECT_FALSE(options.logChunks);
  EXPECT_TRUE(Parse({"--log-chunks=yes"}).logChunks);
  // The type is spelled out because a nested braced list gives the loop nothing to deduce it from.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--release-grace", "-1"}, {"--release-grace", "x"}, {"--log-chunks", "maybe"}}) {
    EXPECT_THROW(Parse(args), EConvertError) << args[0] << " " << args[1];
  }
  for (const char* name : {"--release-grace", "--log-chunks"}) {
    EXPECT_NE(AppServerHelpText().find(name), std::string::npos) << name;
  }
}

}  // namespace
