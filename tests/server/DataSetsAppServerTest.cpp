// Data sets end to end over both transports: appserver serving an SQLite database through
// its HTTP and CORBA fronts, the session's GetMetadata and Fetch, and the ksdata program
// reading metadata and pages of rows with a connection settings file of either kind.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/IniFile.h"
#include "jobs/NError.h"
#include "launch/KsParamStr.h"
#include "launch/RunLog.h"
#include "server/NServerConn.Corba.h"
#include "server/NServerMain.h"
#include "tests/scripted/ScriptedToolkit.h"
#include "tests/server/DataSetsTestSupport.h"
#include "tests/server/TestSupport.h"
#include "tests/support/AppServerProcess.h"
#include "tests/support/LoopbackServer.h"
#include "ui/Toolkit.h"

// Each test runs against its own SQLite file and its own appserver, and compares what comes back
// with exact expected values. DataSetsAppServerTest builds the tables, starts the server and
// writes the settings file; DataSetsOverTransportTest rewrites that file for the transport under
// test; DataSetsSessionTest opens a TNServer in the test process on the same settings. Several
// tests change the database with ExecuteSql while the server is running, and the next request must
// see the change. The server's count of fetch requests shows how the rows were split into pages.
extern char** environ;

namespace {

const std::string kKsData = KS_BIN_DIR "/ksdata";

using datasets_test::ExecuteSql;
using datasets_test::ProgramResult;
using datasets_test::ReadFile;
using datasets_test::RunProgram;

// The CSV field of a value written by ksdata.
std::string CsvField(const std::string& value) {
  // Commas, quotes and line breaks are what call for quoting; a semicolon or a backslash alone
  // does not.
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) {
    // A quote inside the value is doubled: a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// The value of row `i` of the large table: now and then one that CSV must quote.
std::string BigValue(int i) {
  // Holds for rows 7, 1007 and so on up to 9007, ten of the 10,000. The text has no apostrophe,
  // because SetUp puts it between apostrophes in an SQL statement as it stands.
  if (i % 1000 == 7) return "comma, \"quote\"\r\nand line ; \\";
  return "v" + std::to_string(i);
}

enum class Transport { Http, Corba };

// GoogleTest appends this to the test's name, so it must be unique for each parameter and made of
// letters, digits or underscores.
std::string TransportName(const ::testing::TestParamInfo<Transport>& info) {
  return info.param == Transport::Http ? "Http" : "Corba";
}

// Connection settings text for a CORBA session with the server at `address`.
std::string CorbaSettingsText(const std::string& address) {
  return "[SERVER]\r\nServerMode=CORBA\r\n[CORBA]\r\nServer=" + address + "\r\n";
}

// appserver over a database with a table of every column kind, a table "nobody" has no
// right to read (and may not reach through a provider's names), and a table of 10,000 rows; both
// fronts listen, and the connection settings file `ini` names the one the test runs over.
class DataSetsAppServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from this function only. A derived SetUp carries on after calling it and
    // has to look at IsSkipped() itself, because `server` is still null.
    if (!std::filesystem::exists(kKsData) || !std::filesystem::exists(KS_BIN_DIR "/appserver") ||
        !std::filesystem::exists(KS_BIN_DIR "/VuruZure.dll")) {
      GTEST_SKIP() << "ksdata, appserver or the client library is not built";
    }
    database = (folder / "data.db");
    // Rows 1 and 2 share qty 5, which the filter and deletion tests depend on; the NULLs show how
    // missing values are written. The text ends with BEGIN so that the inserts added below run in
    // one transaction, where SQLite would otherwise commit each of them separately.
    std::string sql =
        "CREATE TABLE kinds(id INTEGER PRIMARY KEY, name VARCHAR(40), born DATE, qty INT, "
        "price MONEY, amount DECIMAL(18,2), photo BLOB);"
        "INSERT INTO kinds VALUES(1, 'Анна', '2001-02-03', 5, 2.5, 10.25, x'0102'),"
        "(2, 'Борис', NULL, 5, 30, NULL, NULL), (3, 'Вера', NULL, 6, 1, NULL, NULL);"
        "CREATE TABLE secret(password TEXT); INSERT INTO secret VALUES('hunter2');"
        "CREATE TABLE big(id INTEGER PRIMARY KEY, v TEXT);BEGIN;";
    for (int i = 1; i <= 10000; ++i) {
      sql += "INSERT INTO big VALUES(" + std::to_string(i) + ", '" + BigValue(i) + "');";
    }
    ExecuteSql(database, sql + "COMMIT;");
    const std::string portFile = (folder / "corba.port");
    const std::string rights = (folder / "rights");
    // Some of these tables do not exist yet: same, same_view, wide and cells are created by the
    // tests that use them. A new test table has to be added here to be readable, while `secret`
    // must stay out.
    std::ofstream(rights) << "nobody read=kinds,big,same,same_view,wide,cells\n";
    // Port 0 lets the system pick a free port, and the server writes the one it got to the port
    // file. That file has to be complete when the constructor returns, as the next statement reads
    // it without waiting.
    server = std::make_unique<AppServerProcess>(
        std::vector<std::string>{"--datasets", database, "--rights", rights, "--corba-listen",
                                 "127.0.0.1:0", "--corba-port-file", portFile},
        (folder / "appserver.stats"));
    corbaAddress = "127.0.0.1:" + std::to_string(std::stoi(ReadFile(portFile)));
    // HTTP is the default for tests that do not take a transport as a parameter.
    UseTransport(Transport::Http);
  }

  // Points `ini` (and `settingsText`) at the front of `transport`.
  void UseTransport(Transport transport) {
    // Needs the running server, since both kinds of settings carry an address known only after its
    // start.
    settingsText =
        transport == Transport::Http ? server->SettingsText() : CorbaSettingsText(corbaAddress);
    ini = (folder / "Orv2Clnt.ini");
    // Truncated on opening, so a second call replaces the settings written by the first.
    std::ofstream(ini, std::ios::binary | std::ios::trunc) << settingsText;
  }

  ProgramResult KsData(std::vector<std::string> args) {
    // The program and its --ini option go in front, so callers pass just the command and its own
    // arguments.
    args.insert(args.begin(), {kKsData, "--ini", ini});
    return RunProgram(folder, args);
  }

  // Members are destroyed in reverse order: `server`, declared last, goes first, and the folder
  // with its database and port file goes last.
  test_support::ScratchFolder folder;
  NoEnvironmentProxy noProxy;
  std::string database;
  std::string corbaAddress;
  std::string settingsText;
  std::string ini;
  std::unique_ptr<AppServerProcess> server;
};

// The same cases over each transport.
class DataSetsOverTransportTest : public DataSetsAppServerTest,
                                  public ::testing::WithParamInterface<Transport> {
 protected:
  void SetUp() override {
    DataSetsAppServerTest::SetUp();
    // Without this check a skipped test would go on to use the null `server`.
    if (!IsSkipped()) UseTransport(GetParam());
  }
};

INSTANTIATE_TEST_SUITE_P(Transports, DataSetsOverTransportTest,
                         ::testing::Values(Transport::Http, Transport::Corba), TransportName);

TEST_P(DataSetsOverTransportTest, KsDataPrintsTheMetadataOfEveryColumnKind) {
  const ProgramResult result = KsData({"metadata", "kinds"});
  ASSERT_EQ(result.status, 0) << result.err;
  // The columns are the section, name, type, length and scale. Only VARCHAR(40) and DECIMAL(18,2)
  // carry sizes, giving 40 with 0 and 18 with 2. The parameters repeat the table's columns in the
  // same order, as rows can be filtered by them.
  EXPECT_EQ(result.out,
            "field\tid\tlong\t0\t0\n"
            "field\tname\tstring\t40\t0\n"
            "field\tborn\tdatetime\t0\t0\n"
            "field\tqty\tlong\t0\t0\n"
            "field\tprice\tcurrency\t0\t0\n"
            "field\tamount\tbcd\t18\t2\n"
            "field\tphoto\tbinary\t0\t0\n"
            "header\tPROVIDER\tstring\t0\t0\n"
            "header\tRECORDCOUNT\tlong\t0\t0\n"
            "header\tDATAVERSION\tcurrency\t0\t0\n"
            "header\tKEYFIELDS\tstring\t0\t0\n"
            "param\tid\tlong\t0\t0\n"
            "param\tname\tstring\t40\t0\n"
            "param\tborn\tdatetime\t0\t0\n"
            "param\tqty\tlong\t0\t0\n"
            "param\tprice\tcurrency\t0\t0\n"
            "param\tamount\tbcd\t18\t2\n"
            "param\tphoto\tbinary\t0\t0\n");
}

TEST_P(DataSetsOverTransportTest, KsDataWritesAFilteredFetchAsCsv) {
  // "QTY=5" matches rows 1 and 2. A page limit of 1 forces them into separate pages, yet both are
  // expected: --max-rows limits a page and not the whole output.
  const ProgramResult result = KsData({"fetch", "kinds", "--param", "QTY=5", "--fields",
                                       "NAME,price,photo,amount", "--max-rows", "1"});
  ASSERT_EQ(result.status, 0) << result.err;
  // The heading has the database's spelling, "name", although NAME was asked for. The blob x'0102'
  // comes out in Base64 as AQI=, and a NULL as an empty field.
  EXPECT_EQ(result.out,
            "name,price,photo,amount\r\n"
            "Анна,2.5,AQI=,10.25\r\n"
            "Борис,30,,\r\n");
}

TEST_P(DataSetsOverTransportTest, KsDataPagesALargeTableToItsEndWithoutLossOrRepeat) {
  // 10,000 rows at 700 a page make 14 full pages, 9,800 rows, and a last one of 200. Only `v` is
  // asked for, so paging by the key must work without the key showing up in the output.
  const ProgramResult result = KsData({"fetch", "big", "--fields", "v", "--max-rows", "700"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::string expected = "v\r\n";
  for (int i = 1; i <= 10000; ++i) expected += CsvField(BigValue(i)) + "\r\n";
  // The sizes are compared separately, and the texts with a plain ==, so that a failure does not
  // print the whole table twice.
  EXPECT_EQ(result.out.size(), expected.size());
  EXPECT_TRUE(result.out == expected);
  // One request for the key, then 15 pages of at most 700 rows.
  EXPECT_EQ(server->Count("DATASETFETCH.fetch"), 16);
}

TEST_P(DataSetsOverTransportTest, KsDataPagesByTheRowIdAndReadsAViewWhole) {
  // Equal rows in a table without a key of its own: only the row id tells them apart.
  ExecuteSql(database,
             "CREATE TABLE same(v TEXT); CREATE VIEW same_view AS SELECT v FROM same;"
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
             "INSERT INTO same SELECT 'x' FROM n;");
  std::string expected = "v\r\n";
  for (int i = 0; i < 2500; ++i) expected += "x\r\n";
  for (const char* provider : {"same", "same_view"}) {
    // No --fields here, so all columns are written. The expected heading is just "v", which means
    // the row id used for paging must not appear as a column.
    const ProgramResult result = KsData({"fetch", provider, "--max-rows", "1000"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.out == expected) << provider << ": " << result.out.size() << " bytes";
  }
  // The table: one request for the key, three pages; the view: one request and one page.
  EXPECT_EQ(server->Count("DATASETFETCH.fetch"), 4 + 2);
}

TEST_P(DataSetsOverTransportTest, KsDataRefusesHostileNamesWithoutTouchingTheDatabase) {
  // The file's bytes are kept for the comparison at the end, which would show a dropped table as
  // well as a changed row.
  const std::string before = ReadFile(database);
  // `named` is the part of the arguments that the error must quote. For a parameter that is the
  // text before "=", so "qty; DROP TABLE kinds=5" is reported as the name "qty; DROP TABLE kinds".
  const struct {
    std::vector<std::string> args;
    std::string named;
  } cases[] = {
      {{"fetch", "kinds", "--fields", "name\" FROM secret --"}, "name\" FROM secret --"},
      {{"fetch", "kinds", "--fields", "password"}, "password"},
      {{"fetch", "kinds", "--param", "qty; DROP TABLE kinds=5"}, "qty; DROP TABLE kinds"},
      {{"fetch", "big'; DROP TABLE big; --"}, "big'; DROP TABLE big; --"},
      {{"metadata", "secret\"--"}, "secret\"--"},
  };
  for (const auto& c : cases) {
    const ProgramResult result = KsData(c.args);
    EXPECT_EQ(result.status, 1) << c.named;
    // The text looked for is the value stored in table `secret`; it must not reach the output by
    // way of a field or provider name.
    EXPECT_EQ(result.out.find("hunter2"), std::string::npos);
    EXPECT_NE(result.err.find("'" + c.named + "'"), std::string::npos) << result.err;
    // The server's message, not its error document.
    EXPECT_EQ(result.err.find("<ERROR"), std::string::npos) << result.err;
  }
  EXPECT_EQ(ReadFile(database), before);
}

// Cells a spreadsheet would run as formulas are written as text unless --raw is given;
// the numbers of a numeric column stay numbers.
TEST_F(DataSetsAppServerTest, KsDataWritesFormulaCellsAsTextUnlessRaw) {
  // SQLite lets an INT column hold text that is not a number, so '=1+1' stays text there, while
  // '-1.5' and '+7' are turned into the numbers -1.5 and 7.
  ExecuteSql(database,
             "CREATE TABLE cells(id INTEGER PRIMARY KEY, t TEXT, n INT);"
             "INSERT INTO cells VALUES(1, '=HYPERLINK(\"http://x\",\"y\")', -5),"
             "(2, '+1', '=1+1'), (3, '-2+3', '-1.5'), (4, '@SUM(A1)', '+7'),"
             "(5, char(9) || 'tab', 0), (6, char(13) || 'cr', 12), (7, 'a=b', NULL);");
  const ProgramResult guarded = KsData({"fetch", "cells", "--fields", "t,n"});
  ASSERT_EQ(guarded.status, 0) << guarded.err;
  // A text cell beginning with =, +, -, @, a tab or a carriage return gets an apostrophe in front.
  // The text '=1+1' gets one even in the numeric column, while the number -5 does not. In 'a=b'
  // the sign is not the first character, so the cell is left alone.
  EXPECT_EQ(guarded.out,
            "t,n\r\n"
            "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",-5\r\n"
            "'+1,'=1+1\r\n"
            "'-2+3,-1.5\r\n"
            "'@SUM(A1),7\r\n"
            "'\ttab,0\r\n"
            "\"'\rcr\",12\r\n"
            "a=b,\r\n");
  const ProgramResult raw = KsData({"fetch", "cells", "--fields", "t,n", "--raw"});
  ASSERT_EQ(raw.status, 0) << raw.err;
  // --raw drops the apostrophes but not the CSV quoting: cells with quotes, commas or a carriage
  // return are still enclosed, or the rows could not be read back.
  EXPECT_EQ(raw.out,
            "t,n\r\n"
            "\"=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",-5\r\n"
            "+1,=1+1\r\n"
            "-2+3,-1.5\r\n"
            "@SUM(A1),7\r\n"
            "\ttab,0\r\n"
            "\"\rcr\",12\r\n"
            "a=b,\r\n");
  const ProgramResult help = RunProgram(folder, {kKsData, "fetch", "--help"});
  EXPECT_NE(help.out.find("--raw"), std::string::npos) << help.out;
}

TEST_F(DataSetsAppServerTest, KsDataCommandLineMistakesAndHelp) {
  const ProgramResult help = RunProgram(folder, {kKsData, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("metadata"), std::string::npos);
  EXPECT_NE(help.out.find("fetch"), std::string::npos);
  // Every mistake on the command line is a failure like any other: status 1.
  EXPECT_EQ(
      RunProgram(folder, {kKsData, "--ini", (folder / "none.ini"), "metadata", "kinds"}).status, 1);
  // A page of no rows could never reach the end of a table, so 0 is refused.
  EXPECT_EQ(KsData({"fetch", "kinds", "--max-rows", "0"}).status, 1);
  EXPECT_EQ(KsData({"frobnicate"}).status, 1);
  // Run without the KsData helper, which would add the --ini option whose absence is tested here.
  EXPECT_EQ(RunProgram(folder, {kKsData, "metadata", "kinds"}).status, 1);
  const ProgramResult badParam = KsData({"fetch", "kinds", "--param", "novalue"});
  EXPECT_EQ(badParam.status, 1);
  // The message has to show the expected form, since "novalue" has no "=" to split at.
  EXPECT_NE(badParam.err.find("NAME=VALUE"), std::string::npos);

  // A server that does not answer, over either transport.
  for (const std::string& settings :
       {HttpSettingsText("http://127.0.0.1:1/"), CorbaSettingsText("127.0.0.1:1")}) {
    // The same file is rewritten for each transport.
    std::ofstream((folder / "gone.ini"), std::ios::trunc) << settings;
    const ProgramResult unreachable =
        RunProgram(folder, {kKsData, "--ini", (folder / "gone.ini"), "metadata", "kinds"});
    EXPECT_EQ(unreachable.status, 1) << settings;
    // The wording may differ between transports, so the test asks only for some text beside the
    // status.
    EXPECT_FALSE(unreachable.err.empty()) << settings;
  }
}
TEST_P(DataSetsOverTransportTest, KsDataIsRefusedAProviderItsUserHasNoRightTo) {
  for (const char* command : {"fetch", "metadata"}) {
    // The provider is written in capitals although the table is `secret`. It must still be refused
    // for want of the right, and the message repeats the name as it was typed.
    const ProgramResult result = KsData({command, "SECRET"});
    EXPECT_EQ(result.status, 1) << command;
    EXPECT_EQ(result.out.find("hunter2"), std::string::npos);
    EXPECT_NE(result.err.find("У пользователя 'nobody' нет права читать провайдер данных 'SECRET'"),
              std::string::npos)
        << result.err;
  }
}

TEST_P(DataSetsOverTransportTest, KsDataReadsAFortyMegabytePageWhole) {
  // 40 rows of 1 MB of hexadecimal text: packed about 2 to 1, as real text is.
  ExecuteSql(database,
             "CREATE TABLE wide(id INTEGER PRIMARY KEY, v TEXT);"
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
             "INSERT INTO wide SELECT i, hex(randomblob(500000)) FROM n;");
  // The limit of 100 is above the 40 rows, so everything has to travel in a single page.
  const ProgramResult result = KsData({"fetch", "wide", "--fields", "v", "--max-rows", "100"});
  ASSERT_EQ(result.status, 0) << result.err;
  // Each row is 1,000,000 characters and a line end of two: with the three bytes of the heading
  // that makes 40,000,083 bytes.
  EXPECT_EQ(result.out.size(), std::string("v\r\n").size() + 40 * (1000000 + 2));
  // One request for the key, one page.
  EXPECT_EQ(server->Count("DATASETFETCH.fetch"), 2);
}

// A server whose first data-set fetch takes 6 s to answer (a front that holds it before
// passing it on): a stall limit of 3 s does not hold for ksdata, which waits, and ends the
// request of an unattended update as a lost connection.
TEST_F(DataSetsAppServerTest, StallLimitHoldsInUpdateModeAlone) {
  LoopbackServer front;
  // Atomic because the handler runs on the front server's threads while the test resets the flag
  // from its own.
  std::atomic<bool> held{false};
  front.SetHandler([&](const httplib::Request& request, httplib::Response& response) {
    // exchange returns the old value, so only the first fetch after a reset is held. The body is
    // tested first, so other requests pass without using up the one delay.
    if (request.body.find("DATASETFETCH") != std::string::npos && !held.exchange(true)) {
      std::this_thread::sleep_for(std::chrono::seconds(6));
    }
    httplib::Client appserver("127.0.0.1", server->Port());
    appserver.set_read_timeout(60);
    httplib::Headers headers;
    // These two headers go on to appserver together with the content type, as it must see the
    // session's own request and not one of the front's.
    for (const char* name : {"method", "sessionid"}) {
      if (request.has_header(name)) headers.emplace(name, request.get_header_value(name));
    }
    auto answer =
        appserver.Post("/", headers, request.body, request.get_header_value("Content-Type"));
    if (!answer) return;
    response.status = answer->status;
    response.set_content(answer->body, "text/plain");
  });
  // The limit is given in minutes: 0.05 of a minute is the 3 s that the 6 s delay has to exceed.
  const std::string slowSettings = HttpSettingsText(front.Url()) + "StallTimeout=0.05\r\n";
  const std::string slowIni = (folder / "slow.ini");
  std::ofstream(slowIni, std::ios::binary | std::ios::trunc) << slowSettings;
  // This run meets the delay and must wait it out, delivering all three rows.
  const ProgramResult waited =
      RunProgram(folder, {kKsData, "--ini", slowIni, "fetch", "kinds", "--fields", "id"});
  EXPECT_EQ(waited.status, 0) << waited.err;
  EXPECT_EQ(waited.out, "id\r\n1\r\n2\r\n3\r\n");

  // Arms the delay again for the session below; otherwise its fetch would be answered at once.
  held = false;
  // Set before InitLogPath is called, so that the log path is worked out with the scratch folder
  // in place.
  EnvOverride dataHome{"XDG_DATA_HOME", folder.Path()};
  InitLogPath();
  SetToolkit(std::make_shared<ScriptedToolkit>());
  // The switches are shared by the whole process. They are kept here and put back at the end, or
  // later tests would run in update mode.
  const std::vector<std::string> switches = GetSwitches();
  InitSwitches(std::vector<std::string>{"/UPDATEMODE"});
  const IniFile settings = IniFile::FromText(slowSettings);
  TNServer session;
  session.Init(&settings);
  session.OpenNoBody();
  TextArray header{0, 0, true};
  TextArray deleted{0, 0, true};
  bool finished = false;
  int32_t recordCount = 0;
  double version = 0;
  try {
    session.Fetch("kinds", {}, {}, {"id"}, {}, {}, {}, 100, version, header, finished, recordCount,
                  deleted);
    // ADD_FAILURE lets the test run on, where FAIL would return at once and leave the switches and
    // the toolkit unrestored.
    ADD_FAILURE() << "the stalled request was not given up";
  } catch (const ENError& error) {
    EXPECT_EQ(error.Code(), E_ABORT) << error.Msg();
  }
  // Reached with or without the expected error, since the handler above does not leave the
  // function.
  InitSwitches(switches);
  session.Done();
  SetToolkit(nullptr);
}

// The session itself over each transport, with a scripted toolkit for anything it might
// show.
class DataSetsSessionTest : public DataSetsOverTransportTest {
 protected:
  void SetUp() override {
    DataSetsOverTransportTest::SetUp();
    // The base classes may have skipped the test, in which case there is no server to log in to.
    if (IsSkipped()) return;
    InitLogPath();
    SetToolkit(toolkit);
    // Set before Init and OpenNoBody, because a CORBA session needs the client library from this
    // folder.
    SetServerLibraryFolder(KS_BIN_DIR);
    // Held in a member because the session is given a pointer to it. It is declared before
    // `session` and so is destroyed after it.
    settings = std::make_unique<IniFile>(IniFile::FromText(settingsText));
    session.Init(settings.get());
    session.OpenNoBody();
  }
  void TearDown() override {
    // GoogleTest calls TearDown after a skipped SetUp too, when there is no open session to end.
    if (IsSkipped()) return;
    // The session ends while the server is still running and the toolkit still set; the server is
    // a member of the base class and is destroyed later.
    session.Done();
    SetToolkit(nullptr);
  }

  EnvOverride dataHome{"XDG_DATA_HOME", folder.Path()};
  std::shared_ptr<ScriptedToolkit> toolkit = std::make_shared<ScriptedToolkit>();
  std::unique_ptr<IniFile> settings;
  TNServer session;
  TextArray header{0, 0, true};
  TextArray deleted{0, 0, true};
  bool finished = false;
  int32_t recordCount = 0;
};

// This suite needs its own instantiation: the one for the base class covers only the tests
// declared under that class's name.
INSTANTIATE_TEST_SUITE_P(Transports, DataSetsSessionTest,
                         ::testing::Values(Transport::Http, Transport::Corba), TransportName);

TEST_P(DataSetsSessionTest, MetadataOfEveryColumnKindAndAnUnknownProvider) {
  TNServerMetadata metadata;
  // The capital letter is deliberate input: the provider's name is matched to table `kinds`
  // regardless of case.
  session.GetMetadata("Kinds", metadata);
  auto describe = [](const std::vector<TNServerFieldDef>& list) {
    std::string text;
    for (const TNServerFieldDef& field : list) {
      // The type is written as its number. Set beside the ksdata output for the same table, 0 is
      // string, 1 datetime, 2 long, 3 currency, 4 bcd and 5 binary, so "amount:4:18:2" is
      // DECIMAL(18,2).
      text += fmt::format("{}:{}:{}:{} ", field.Name, static_cast<int>(field.DataType),
                          field.Length, field.Scale);
    }
    return text;
  };
  const std::string columns =
      "id:2:0:0 name:0:40:0 born:1:0:0 qty:2:0:0 price:3:0:0 amount:4:18:2 photo:5:0:0 ";
  EXPECT_EQ(describe(metadata.Fields), columns);
  EXPECT_EQ(describe(metadata.Header),
            "PROVIDER:0:0:0 RECORDCOUNT:2:0:0 DATAVERSION:3:0:0 KEYFIELDS:0:0:0 ");
  EXPECT_EQ(describe(metadata.Params), columns);
  try {
    session.GetMetadata("nothing", metadata);
    FAIL() << "no error";
  } catch (const ENError& error) {
    EXPECT_NE(error.Msg().find("'nothing'"), std::string::npos) << error.Msg();
  }
}

TEST_P(DataSetsSessionTest, DataVersionAndDeletedAfterRowsAreRemoved) {
  double version = 0;
  // A version of 0 asks for all rows, and the call replaces it with the current version of the
  // data. The header holds only the fields asked for, here the row count "3".
  TextArray rows = session.Fetch("kinds", {}, {}, {"id", "name"}, {}, {}, {"RECORDCOUNT"}, 100,
                                 version, header, finished, recordCount, deleted);
  EXPECT_EQ(rows.Rows(), 3);
  EXPECT_TRUE(finished);
  EXPECT_EQ(header.At(0), "3");
  // Copied now because the next Fetch overwrites `version`.
  const double first = version;

  // Removes rows 1 and 2, which have qty 5, and changes the one that is left.
  ExecuteSql(database,
             "DELETE FROM kinds WHERE qty = 5; UPDATE kinds SET name = 'В.' WHERE id = 3;");
  // Passing the earlier version back asks only for what has happened since: one changed row in the
  // result and two keys in `deleted`.
  rows = session.Fetch("kinds", {}, {}, {"id", "name"}, {}, {}, {}, 100, version, header, finished,
                       recordCount, deleted);
  EXPECT_GT(version, first);
  // Each deleted row takes one column here, with its key as the value.
  ASSERT_EQ(deleted.Columns(), 2);
  EXPECT_EQ(deleted.At(0), "1");
  EXPECT_EQ(deleted.At(1), "2");
  ASSERT_EQ(rows.Rows(), 1);
  // The column comes first and the row second, so this is the name in the first row.
  EXPECT_EQ(rows.At(1, 0), "В.");
  // No header fields were asked for this time, so the header must be empty and not keep the count
  // from the first call.
  EXPECT_EQ(header.Columns(), 0);
}

TEST_P(DataSetsSessionTest, PagesThroughTheSessionAskingFromTheLastKey) {
  double version = 0;
  // Empty for the first call, which therefore starts at the beginning of the table.
  std::vector<std::string> lastKey;
  int seen = 0;
  // Also bounds the loop at ten pages, so that a `finished` that never turns true fails the test
  // and does not hang it.
  int pages = 0;
  do {
    TextArray rows = session.Fetch("big", {}, {}, {"id"}, {"id"}, lastKey, {}, 4000, version,
                                   header, finished, recordCount, deleted);
    for (int row = 0; row < rows.Rows(); ++row) {
      // The ids run from 1 without gaps, so counting along finds a lost, repeated or misplaced row
      // at once.
      EXPECT_EQ(rows.At(0, row), std::to_string(++seen));
    }
    ++pages;
    // Asserted before the last row is read: an empty page would make its index -1.
    ASSERT_GT(rows.Rows(), 0);
    lastKey = {rows.At(0, rows.Rows() - 1)};
    // Fetch has just stored the current version here. Sent back, it would ask for changes since
    // then and not for the next page.
    version = 0;
  } while (!finished && pages < 10);
  EXPECT_EQ(seen, 10000);
  // Pages of 4,000, 4,000 and 2,000 rows.
  EXPECT_EQ(pages, 3);
  // The count covers the whole table, not the 2,000 rows of the last page.
  EXPECT_EQ(recordCount, 10000);
}

}  // namespace
