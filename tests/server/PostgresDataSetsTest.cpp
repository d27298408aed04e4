// Data sets from PostgreSQL through appserver: the same tables made in an SQLite file and
// in a PostgreSQL server that the test starts as its own process (initdb and postgres in a
// private folder, on a socket there alone), each served by an appserver of its own; the
// metadata, the pages and the versions of both must be the same.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "launch/RunLog.h"
#include "server/NServerMain.h"
#include "tests/scripted/ScriptedToolkit.h"
#include "tests/server/DataSetsTestSupport.h"
#include "tests/server/TestSupport.h"
#include "tests/support/AppServerProcess.h"
#include "ui/Toolkit.h"

extern char** environ;

namespace {

const std::string kKsData = KS_BIN_DIR "/ksdata";

using datasets_test::ExecuteSql;
using datasets_test::ProgramResult;
using datasets_test::ReadFile;
using datasets_test::RunProgram;

// Starts `args` with standard output and error going to `log`; -1 when it cannot start.
pid_t Spawn(const std::vector<std::string>& args, const std::string& log) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The folder of PostgreSQL's server programs, or empty when they are not installed.
std::string PostgresBinFolder() {
  namespace fs = std::filesystem;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", error)) {
    const fs::path bin = entry.path() / "bin";
    if (fs::exists(bin / "initdb") && fs::exists(bin / "postgres")) return bin.string();
  }
  return "";
}

// A PostgreSQL server of the test's own: a cluster in a fresh folder, listening on a socket
// in that folder alone (no TCP port). PostgreSQL refuses to run as root, so under root the
// folder is given to "nobody" and the server programs run as that user.
class PostgresServer {
 public:
  explicit PostgresServer(const std::string& bin) {
    std::string pattern = (std::filesystem::temp_directory_path() / "ks-pg-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    FFolder = pattern;
    std::vector<std::string> asUser;
    if (geteuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      if (!nobody) throw std::runtime_error("no user nobody to run PostgreSQL as");
      if (chown(FFolder.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
        throw std::runtime_error("chown of the PostgreSQL folder failed");
      }
      asUser = {"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "--"};
    }
    const std::string log = FFolder + "/server.log";
    // The log is made here, so that the server programs (maybe another user) can add to it.
    std::ofstream(log).flush();
    chmod(log.c_str(), 0666);
    std::vector<std::string> initdb = asUser;
    initdb.insert(initdb.end(), {bin + "/initdb", "-D", FFolder + "/data", "-U", "ks", "-A",
                                 "trust", "-E", "UTF8", "--no-locale", "--no-sync"});
    const pid_t made = Spawn(initdb, log);
    if (made < 0 || Wait(made) != 0) throw std::runtime_error("initdb failed: " + ReadFile(log));
    std::vector<std::string> server = asUser;
    server.insert(server.end(), {bin + "/postgres", "-D", FFolder + "/data", "-k", FFolder, "-p",
                                 "5432", "-c", "listen_addresses=", "-c", "fsync=off"});
    FPid = Spawn(server, log);
    if (FPid < 0) throw std::runtime_error("postgres did not start");
    for (int waited = 0; PQping(Uri("postgres").c_str()) != PQPING_OK; waited += 50) {
      if (waited > 30000 || waitpid(FPid, nullptr, WNOHANG) == FPid) {
        FPid = -1;
        throw std::runtime_error("postgres did not come up: " + ReadFile(log));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~PostgresServer() {
    if (FPid > 0) {
      kill(FPid, SIGINT);  // fast shutdown
      Wait(FPid);
    }
    std::error_code ignored;
    std::filesystem::remove_all(FFolder, ignored);
  }
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  std::string Uri(const std::string& database) const {
    return "postgresql:///" + database + "?host=" + FFolder + "&port=5432&user=ks";
  }

  void Execute(const std::string& database, const std::string& sql) const {
    std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(Uri(database).c_str()),
                                                            PQfinish);
    ASSERT_EQ(PQstatus(connection.get()), CONNECTION_OK) << PQerrorMessage(connection.get());
    std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(connection.get(), sql.c_str()),
                                                         PQclear);
    ASSERT_EQ(PQresultStatus(result.get()), PGRES_COMMAND_OK) << PQerrorMessage(connection.get());
  }

 private:
  std::string FFolder;
  pid_t FPid = -1;
};

// The schema of both databases, with the type of binary columns each calls its own and
// what makes a table's key its primary key in each.
std::string Schema(const std::string& binary, const std::string& byPrimaryKey) {
  return "CREATE TABLE kinds(id INTEGER PRIMARY KEY, name VARCHAR(40), born DATE, qty INT, "
         "amount DECIMAL(18,2), photo " +
         binary +
         ", note TEXT);"
         "INSERT INTO kinds VALUES(1, 'Анна', '2001-02-03', 5, 10.25, NULL, 'a;b\\c'),"
         "(2, 'Борис', NULL, 5, 3.75, NULL, NULL), (3, 'Вера', NULL, 6, 0.55, NULL, 'x');"
         "CREATE TABLE secret(password TEXT); INSERT INTO secret VALUES('hunter2');"
         "CREATE TABLE big(id INTEGER PRIMARY KEY, v TEXT);"
         "CREATE VIEW big_view AS SELECT id, v FROM big;"
         "CREATE TABLE pairs(a INTEGER, b TEXT, v TEXT, PRIMARY KEY(a, b))" +
         byPrimaryKey + ";INSERT INTO pairs VALUES(1, 'x', 'one'), (2, 'y \"z\"', 'two');";
}

// One appserver per database, "nobody" allowed to read everything but "secret".
class PostgresDataSetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string bin = PostgresBinFolder();
    if (bin.empty()) GTEST_SKIP() << "the PostgreSQL server programs are not installed";
    postgres = std::make_unique<PostgresServer>(bin);
    postgres->Execute("postgres", "CREATE DATABASE ksdata");
    postgres->Execute("ksdata", Schema("BYTEA", "") +
                                    "UPDATE kinds SET photo = '\\x0102' WHERE id = 1;"
                                    "INSERT INTO big SELECT i, 'v' || i FROM "
                                    "generate_series(1, 2500) AS i;");
    sqliteFile = (folder / "data.db");
    ExecuteSql(sqliteFile, Schema("BLOB", " WITHOUT ROWID") +
                               "UPDATE kinds SET photo = x'0102' WHERE id = 1;"
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM "
                               "n WHERE i < 2500) INSERT INTO big SELECT i, 'v' || i FROM n;");
    const std::string rights = (folder / "rights");
    std::ofstream(rights) << "nobody read=kinds,big,big_view,pairs\n";
    for (const std::string& source : {sqliteFile, postgres->Uri("ksdata")}) {
      const std::string name = servers.empty() ? "sqlite" : "postgres";
      servers.push_back(std::make_unique<AppServerProcess>(
          std::vector<std::string>{"--datasets", source, "--rights", rights},
          (folder / name + ".stats")));
      const std::string ini = (folder / name + ".ini");
      std::ofstream(ini, std::ios::binary) << servers.back()->SettingsText();
      inis.push_back(ini);
    }
  }

  // ksdata against each server in turn: [0] SQLite, [1] PostgreSQL.
  std::vector<ProgramResult> KsData(const std::vector<std::string>& args) {
    std::vector<ProgramResult> results;
    for (const std::string& ini : inis) {
      std::vector<std::string> full = {kKsData, "--ini", ini};
      full.insert(full.end(), args.begin(), args.end());
      ProgramResult result = RunProgram(folder, full);
      results.push_back(result);
    }
    return results;
  }

  test_support::ScratchFolder folder;
  NoEnvironmentProxy noProxy;
  EnvOverride dataHome{"XDG_DATA_HOME", folder.Path()};
  std::unique_ptr<PostgresServer> postgres;
  std::string sqliteFile;
  std::vector<std::unique_ptr<AppServerProcess>> servers;
  std::vector<std::string> inis;
};

TEST_F(PostgresDataSetsTest, MetadataAndPagesAreTheSameAsFromSqlite) {
  const struct {
    std::vector<std::string> args;
  } cases[] = {
      {{"metadata", "kinds"}},
      {{"metadata", "BIG_VIEW"}},
      {{"fetch", "kinds"}},
      {{"fetch", "Kinds", "--param", "QTY=5", "--fields", "name,photo,amount,note"}},
      {{"fetch", "big", "--fields", "v", "--max-rows", "700"}},
      {{"fetch", "big_view", "--max-rows", "1000"}},
      {{"fetch", "pairs", "--max-rows", "1"}},
  };
  for (const auto& c : cases) {
    const std::vector<ProgramResult> results = KsData(c.args);
    const std::string what = c.args[0] + " " + c.args[1];
    ASSERT_EQ(results[0].status, 0) << what << ": " << results[0].err;
    ASSERT_EQ(results[1].status, 0) << what << ": " << results[1].err;
    EXPECT_FALSE(results[0].out.empty()) << what;
    EXPECT_TRUE(results[1].out == results[0].out)
        << what << "\nSQLite:\n"
        << results[0].out.substr(0, 400) << "\nPostgreSQL:\n"
        << results[1].out.substr(0, 400);
  }
  // The pages came the same way: for each table one request for the key, then pages (four
  // of at most 700 rows, two of one row); for the view one request.
  EXPECT_EQ(servers[1]->Count("DATASETFETCH.fetch"), servers[0]->Count("DATASETFETCH.fetch"));
  EXPECT_EQ(servers[1]->Count("get_metadata"), servers[0]->Count("get_metadata"));
}

TEST_F(PostgresDataSetsTest, RightsAndNamesAreCheckedAsForSqlite) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"fetch", "secret"}, "У пользователя 'nobody' нет права читать провайдер данных 'secret'"},
      {{"fetch", "kinds", "--fields", "name\" FROM secret --"}, "'name\" FROM secret --'"},
      {{"fetch", "kinds", "--param", "qty; DROP TABLE kinds=5"}, "'qty; DROP TABLE kinds'"},
      {{"metadata", "ks_dataset_log"}, "нет права"},
  };
  for (const auto& c : cases) {
    for (const ProgramResult& result : KsData(c.args)) {
      EXPECT_EQ(result.status, 1) << c.args[2];
      EXPECT_EQ(result.out.find("hunter2"), std::string::npos);
      EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
  }
}

// The session of the client against each server: the version, the rows changed and the
// keys deleted after the same changes to both databases, for a table with a key of one
// column and one with a key of two.
TEST_F(PostgresDataSetsTest, VersionsAndDeletedKeysAreTheSameAsFromSqlite) {
  InitLogPath();
  auto toolkit = std::make_shared<ScriptedToolkit>();
  SetToolkit(toolkit);
  // What a client saw of a provider: its version before and after the changes, and the
  // keys deleted and the rows ("field=field") changed in between.
  struct Seen {
    double first = 0;
    double second = 0;
    std::vector<std::string> deleted;
    std::vector<std::string> rows;
    bool operator==(const Seen& other) const {
      return first == other.first && second == other.second && deleted == other.deleted &&
             rows == other.rows;
    }
  };
  const std::vector<std::pair<std::string, std::vector<std::string>>> providers = {
      {"kinds", {"id", "name"}}, {"pairs", {"a", "b", "v"}}};
  std::vector<std::vector<Seen>> seen(servers.size());
  for (size_t i = 0; i < servers.size(); ++i) {
    const IniFile settings = IniFile::FromText(servers[i]->SettingsText());
    TNServer session;
    session.Init(&settings);
    session.OpenNoBody();
    TextArray header{0, 0, true};
    TextArray deleted{0, 0, true};
    bool finished = false;
    int32_t recordCount = 0;
    for (const auto& [provider, fields] : providers) {
      double version = 0;
      session.Fetch(provider, {}, {}, fields, {}, {}, {}, 100, version, header, finished,
                    recordCount, deleted);
      seen[i].push_back(Seen{version});
    }
    // Row 1 goes on its own first, so that the order of the deleted keys does not hang on
    // the order in which each database scans its rows.
    const std::string changes =
        "DELETE FROM kinds WHERE id = 1; DELETE FROM kinds WHERE qty = 5;"
        "UPDATE kinds SET name = 'В.' WHERE id = 3; UPDATE kinds SET id = 30 WHERE id = 3;"
        "INSERT INTO kinds(id, name) VALUES(4, 'Глеб');"
        "DELETE FROM pairs WHERE a = 2; UPDATE pairs SET v = 'один' WHERE a = 1;";
    if (i == 0) {
      ExecuteSql(sqliteFile, changes);
    } else {
      postgres->Execute("ksdata", changes);
    }
    for (size_t p = 0; p < providers.size(); ++p) {
      Seen& s = seen[i][p];
      double version = s.first;
      const TextArray rows =
          session.Fetch(providers[p].first, {}, {}, providers[p].second, {}, {}, {}, 100, version,
                        header, finished, recordCount, deleted);
      s.second = version;
      for (int k = 0; k < deleted.Columns(); ++k) s.deleted.push_back(deleted.At(k));
      for (int row = 0; row < rows.Rows(); ++row) {
        std::string text;
        for (int column = 0; column < rows.Columns(); ++column) {
          text += (column ? "=" : "") + rows.At(column, row);
        }
        s.rows.push_back(text);
      }
    }
    session.Done();
  }
  SetToolkit(nullptr);
  const Seen kinds{1, 6, {"1", "2", "3"}, {"4=Глеб", "30=В."}};  // five rows changed
  const Seen pairs{1, 3, {"[2,\"y \\\"z\\\"\"]"}, {"1=x=один"}};
  EXPECT_TRUE(seen[0][0] == kinds);
  EXPECT_TRUE(seen[0][1] == pairs) << seen[0][1].second << " " << seen[0][1].deleted.size();
  for (size_t p = 0; p < providers.size(); ++p) {
    EXPECT_EQ(seen[1][p].first, seen[0][p].first) << providers[p].first;
    EXPECT_EQ(seen[1][p].second, seen[0][p].second) << providers[p].first;
    EXPECT_EQ(seen[1][p].deleted, seen[0][p].deleted) << providers[p].first;
    EXPECT_EQ(seen[1][p].rows, seen[0][p].rows) << providers[p].first;
  }
}

}  // namespace
