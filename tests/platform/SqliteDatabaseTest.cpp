// The SQLite wrapper: failures reach the owner's handler with what was being done, values
// are bound and read back as they were stored, and a transaction keeps nothing unless it
// is committed.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "platform/SqliteDatabase.h"
#include "tests/support/ScratchFolder.h"

namespace {

using platform::SqliteConnection;
using platform::SqliteStatement;
using platform::SqliteTransaction;

struct Failure : std::runtime_error {
  Failure(const std::string& context, int code)
      : std::runtime_error(context), context(context), code(code) {}
  std::string context;
  int code;
};

SqliteConnection::FailureHandler Thrower() {
  return [](const std::string& context, int code, const std::string&) {
    throw Failure(context, code);
  };
}

int64_t CountRows(const SqliteConnection& db) {
  SqliteStatement count(db, "SELECT count(*) FROM t");
  count.Step();
  return count.Int(0);
}

TEST(SqliteDatabaseTest, FailuresNameWhatWasBeingDone) {
  test_support::ScratchFolder folder;
  try {
    SqliteConnection missing(folder / "none.db", SQLITE_OPEN_READWRITE, Thrower());
    FAIL() << "a missing file was opened";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.context, "open");
    EXPECT_EQ(failure.code & 0xFF, SQLITE_CANTOPEN);
  }
  SqliteConnection db(folder / "a.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, Thrower());
  db.Execute("CREATE TABLE t(k INTEGER PRIMARY KEY, v)");
  const struct {
    const char* what;
    std::function<void()> run;
    std::string context;
  } cases[] = {
      {"bad SQL", [&] { SqliteStatement bad(db, "SELEC 1"); }, "prepare"},
      {"no such place", [&] { SqliteStatement(db, "SELECT ?1").Bind(3, int64_t{1}); }, "bind"},
      {"a constraint",
       [&] {
         db.Execute("INSERT INTO t VALUES(1, 'x')");
         SqliteStatement(db, "INSERT INTO t VALUES(1, 'y')").Run();
       },
       "step"},
      {"Execute", [&] { db.Execute("DROP TABLE nothing"); }, "DROP TABLE nothing"},
  };
  for (const auto& c : cases) {
    try {
      c.run();
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.context, c.context) << c.what;
    }
  }
}

TEST(SqliteDatabaseTest, ValuesComeBackAsStored) {
  test_support::ScratchFolder folder;
  SqliteConnection db(folder / "a.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, Thrower());
  db.Execute("CREATE TABLE t(k INTEGER PRIMARY KEY, v)");
  const std::string bytes("a\0b\xff", 4);
  SqliteStatement insert(db, "INSERT INTO t VALUES(?1, ?2)");
  insert.Bind(1, int64_t{1}).BindBlob(2, bytes).Run();
  EXPECT_EQ(db.LastInsertRowId(), 1);
  insert.Reset();
  insert.Bind(1, int64_t{2}).Bind(2, std::string("текст")).Run();
  insert.Reset();
  insert.Bind(1, int64_t{3}).Run();  // v is NULL
  insert.Reset();
  insert.Bind(1, int64_t{4}).Bind(2, int64_t{-5}).Run();

  SqliteStatement read(db, "SELECT v FROM t ORDER BY k");
  const struct {
    SqliteStatement::Kind kind;
    std::string text;
  } expected[] = {{SqliteStatement::Kind::Blob, bytes},
                  {SqliteStatement::Kind::Text, "текст"},
                  {SqliteStatement::Kind::Null, ""},
                  {SqliteStatement::Kind::Integer, "-5"}};
  for (const auto& e : expected) {
    ASSERT_TRUE(read.Step());
    EXPECT_EQ(read.KindOf(0), e.kind);
    EXPECT_EQ(read.Text(0), e.text);
    if (e.kind != SqliteStatement::Kind::Blob) EXPECT_EQ(read.TextView(0), e.text);
  }
  EXPECT_FALSE(read.Step());
  db.Execute("DELETE FROM t WHERE k > 2");
  EXPECT_EQ(db.Changes(), 2);
}

TEST(SqliteDatabaseTest, ATransactionKeepsNothingUnlessCommitted) {
  test_support::ScratchFolder folder;
  SqliteConnection db(folder / "a.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, Thrower());
  db.Execute("CREATE TABLE t(v)");
  {
    SqliteTransaction dropped(db, SqliteTransaction::Start::Immediate);
    db.Execute("INSERT INTO t VALUES(1)");
  }
  EXPECT_EQ(CountRows(db), 0);
  {
    SqliteTransaction kept(db, SqliteTransaction::Start::Deferred);
    db.Execute("INSERT INTO t VALUES(1)");
    kept.Commit();
  }
  EXPECT_EQ(CountRows(db), 1);
}

}  // namespace
