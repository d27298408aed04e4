#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

// An SQLite connection, its prepared statements and its transactions, for the stores built
// on SQLite (the settings store, the data sets). Every failure goes to the connection's
// failure handler, which throws the exception its owner speaks in.
//
// A connection and its statements are used by one thread at a time.
namespace platform {

class SqliteConnection {
 public:
  // Called with what was being done ("open", "prepare", "bind", "step", or the SQL text
  // given to Execute), SQLite's result code and SQLite's message. Must throw.
  using FailureHandler =
      std::function<void(const std::string& context, int code, const std::string& message)>;

  // Opens `file` with SQLite's open flags; a failure goes to `onFailure` as "open".
  SqliteConnection(const std::string& file, int openFlags, FailureHandler onFailure);
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  // For the settings SQLite offers through the handle alone.
  sqlite3* Handle() const { return FDb; }

  [[noreturn]] void Fail(const std::string& context, int code) const;
  // Runs one or more statements that take no values.
  void Execute(const std::string& sql) const;
  // Runs statements whose failure has no remedy (a rollback), ignoring it.
  void ExecuteIgnoringFailure(const char* sql) const noexcept;
  void SetBusyTimeout(int milliseconds) const;
  // Rows changed by the last statement, and the row id of the last insert.
  int64_t Changes() const;
  int64_t LastInsertRowId() const;

 private:
  sqlite3* FDb = nullptr;
  FailureHandler FOnFailure;
};

// A prepared statement; values bound by position from 1.
class SqliteStatement {
 public:
  SqliteStatement(const SqliteConnection& connection, std::string_view sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  SqliteStatement& Bind(int index, int64_t value);
  SqliteStatement& Bind(int index, const std::string& text);
  SqliteStatement& BindBlob(int index, const std::string& bytes);

  // True while rows come; false when done.
  bool Step();
  // Steps to the end.
  void Run();
  // Ready to run again, with no values bound.
  void Reset();

  enum class Kind { Integer, Float, Text, Blob, Null };
  Kind KindOf(int column) const;
  int64_t Int(int column) const;
  // The bytes of a column's value (a number as SQLite writes it; NULL as nothing), valid
  // until the next step.
  std::string_view View(int column) const;
  std::string Text(int column) const { return std::string(View(column)); }
  // The value as text, for a column already known not to be a blob (no look at its kind).
  std::string_view TextView(int column) const;

 private:
  void Check(int rc) const;

  const SqliteConnection& FConnection;
  sqlite3_stmt* FStatement = nullptr;
};

// A transaction, rolled back unless committed.
class SqliteTransaction {
 public:
  enum class Start {
    Deferred,   // "BEGIN": a read snapshot from the first read
    Immediate,  // "BEGIN IMMEDIATE": takes the write lock now, waiting for other writers
  };
  SqliteTransaction(const SqliteConnection& connection, Start start);
  ~SqliteTransaction();
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;

  void Commit();

 private:
  const SqliteConnection& FConnection;
  bool FDone = false;
};

}  // namespace platform
