#include "platform/SqliteDatabase.h"

#include <sqlite3.h>

#include <stdexcept>

namespace platform {

SqliteConnection::SqliteConnection(const std::string& file, int openFlags, FailureHandler onFailure)
    : FOnFailure(std::move(onFailure)) {
  const int rc = sqlite3_open_v2(file.c_str(), &FDb, openFlags, nullptr);
  if (rc != SQLITE_OK) {
    // The handler throws; the handle SQLite gives even on failure is closed first.
    const std::string message = FDb ? sqlite3_errmsg(FDb) : sqlite3_errstr(rc);
    sqlite3_close_v2(FDb);
    FDb = nullptr;
    FOnFailure("open", rc, message);
  }
}

SqliteConnection::~SqliteConnection() { sqlite3_close_v2(FDb); }

void SqliteConnection::Fail(const std::string& context, int code) const {
  FOnFailure(context, code, sqlite3_errmsg(FDb));
  // A handler that returned is a fault of its owner; the caller must not go on.
  throw std::logic_error("SQLite failure handler returned: " + context);
}

void SqliteConnection::Execute(const std::string& sql) const {
  const int rc = sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Fail(sql, rc);
}

void SqliteConnection::ExecuteIgnoringFailure(const char* sql) const noexcept {
  sqlite3_exec(FDb, sql, nullptr, nullptr, nullptr);
}

void SqliteConnection::SetBusyTimeout(int milliseconds) const {
  sqlite3_busy_timeout(FDb, milliseconds);
}

int64_t SqliteConnection::Changes() const { return sqlite3_changes64(FDb); }

int64_t SqliteConnection::LastInsertRowId() const { return sqlite3_last_insert_rowid(FDb); }

SqliteStatement::SqliteStatement(const SqliteConnection& connection, std::string_view sql)
    : FConnection(connection) {
  const int rc = sqlite3_prepare_v2(connection.Handle(), sql.data(), static_cast<int>(sql.size()),
                                    &FStatement, nullptr);
  if (rc != SQLITE_OK) connection.Fail("prepare", rc);
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(FStatement); }

SqliteStatement& SqliteStatement::Bind(int index, int64_t value) {
  Check(sqlite3_bind_int64(FStatement, index, value));
  return *this;
}

SqliteStatement& SqliteStatement::Bind(int index, const std::string& text) {
  Check(sqlite3_bind_text(FStatement, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT));
  return *this;
}

SqliteStatement& SqliteStatement::BindBlob(int index, const std::string& bytes) {
  Check(sqlite3_bind_blob(FStatement, index, bytes.data(), static_cast<int>(bytes.size()),
                          SQLITE_TRANSIENT));
  return *this;
}

bool SqliteStatement::Step() {
  const int rc = sqlite3_step(FStatement);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  FConnection.Fail("step", rc);
}

void SqliteStatement::Run() {
  while (Step()) {
  }
}

void SqliteStatement::Reset() {
  sqlite3_reset(FStatement);
  sqlite3_clear_bindings(FStatement);
}

SqliteStatement::Kind SqliteStatement::KindOf(int column) const {
  switch (sqlite3_column_type(FStatement, column)) {
    case SQLITE_INTEGER:
      return Kind::Integer;
    case SQLITE_FLOAT:
      return Kind::Float;
    case SQLITE_BLOB:
      return Kind::Blob;
    case SQLITE_NULL:
      return Kind::Null;
    default:
      return Kind::Text;
  }
}

int64_t SqliteStatement::Int(int column) const { return sqlite3_column_int64(FStatement, column); }

std::string_view SqliteStatement::View(int column) const {
  // A blob is read as it is stored, anything else as text; the size is asked after the
  // conversion, as SQLite requires.
  const void* data = sqlite3_column_type(FStatement, column) == SQLITE_BLOB
                         ? sqlite3_column_blob(FStatement, column)
                         : static_cast<const void*>(sqlite3_column_text(FStatement, column));
  const int size = sqlite3_column_bytes(FStatement, column);
  return data ? std::string_view(static_cast<const char*>(data), static_cast<size_t>(size))
              : std::string_view();
}

std::string_view SqliteStatement::TextView(int column) const {
  const unsigned char* text = sqlite3_column_text(FStatement, column);
  const int size = sqlite3_column_bytes(FStatement, column);
  return text ? std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(size))
              : std::string_view();
}

void SqliteStatement::Check(int rc) const {
  if (rc != SQLITE_OK) FConnection.Fail("bind", rc);
}

SqliteTransaction::SqliteTransaction(const SqliteConnection& connection, Start start)
    : FConnection(connection) {
  connection.Execute(start == Start::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

SqliteTransaction::~SqliteTransaction() {
  if (!FDone) FConnection.ExecuteIgnoringFailure("ROLLBACK");
}

void SqliteTransaction::Commit() {
  FConnection.Execute("COMMIT");
  FDone = true;
}

}  // namespace platform
