/*
 * Offers the tables and views of a SQLite file as data sets and records their changes, so that a
 * client can ask for just what is new. Describe finds a data set's columns and key, Track installs
 * triggers that log changed keys under a rising version, and Read runs a set of queries on one
 * snapshot. The log identifies a row by the text that KeyExpression builds, so changing that text
 * makes the entries already logged useless. Tables prefixed ks_dataset_ hold the versions and the
 * log inside the same database.
 */
#include "appserver/SqliteDataSource.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <variant>

#include "appserver/DataSetDocuments.h"
#include "common/TextUtils.h"
#include "common/protocol/Base64.h"
#include "platform/Errors.h"
#include "platform/SqliteDatabase.h"

namespace {

constexpr int kBusyTimeoutMs = 5000;

using platform::SqliteConnection;
using platform::SqliteStatement;
using platform::SqliteTransaction;

// A column's value as text: NULL as the empty text, a binary value in base64.
std::string TextOf(const SqliteStatement& statement, int column) {
  if (statement.KindOf(column) == SqliteStatement::Kind::Blob) {
    return EncodeBase64(statement.View(column));
  }
  return statement.Text(column);
}

// Appends a column's value as TextOf gives it, escaped as a value of list text.
void AppendValue(std::string& text, const SqliteStatement& statement, int column) {
  switch (statement.KindOf(column)) {
    // NULL adds nothing, so its place between the separators stays empty.
    case SqliteStatement::Kind::Null:
      return;
    case SqliteStatement::Kind::Blob:
      AppendEscaped(text, EncodeBase64(statement.View(column)));
      return;
    default:
      AppendEscaped(text, statement.TextView(column));
  }
}

}  // namespace

SqliteDataSource::SqliteDataSource(const std::string& databaseFile) {
  // The flags leave out SQLITE_OPEN_CREATE, so a missing file is an error and not a new, empty
  // database. The handler copies the file name because it is still called for errors after the
  // constructor has returned.
  FDatabase = std::make_unique<SqliteConnection>(
      databaseFile, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
      [databaseFile](const std::string& context, int, const std::string& message) {
        if (context == "open") {
          throw Exception(
              fmt::format("Cannot open the data-set database {}: {}", databaseFile, message));
        }
        throw Exception("SQLite: " + message);
      });
  // Lets a statement wait up to five seconds for another connection's lock before it fails as
  // busy.
  FDatabase->SetBusyTimeout(kBusyTimeoutMs);
  // Rows are read straight from the mapped file instead of being copied page by page; the
  // connection is used under the service's own lock, so SQLite's is not needed.
  FDatabase->ExecuteIgnoringFailure("PRAGMA mmap_size = 268435456");
  try {
    // IF NOT EXISTS keeps the versions and log of earlier runs, so the versions clients already
    // hold stay meaningful. The log's primary key allows one entry for a row, its latest change,
    // and the index serves searches by version.
    FDatabase->Execute(
        "CREATE TABLE IF NOT EXISTS ks_dataset_versions("
        "provider TEXT PRIMARY KEY, version INTEGER NOT NULL);"
        "CREATE TABLE IF NOT EXISTS ks_dataset_log("
        "provider TEXT NOT NULL, key TEXT NOT NULL, version INTEGER NOT NULL, "
        "deleted INTEGER NOT NULL, PRIMARY KEY(provider, key)) WITHOUT ROWID;"
        "CREATE INDEX IF NOT EXISTS ks_dataset_log_version ON ks_dataset_log(provider, version);");
  } catch (const Exception& error) {
    throw Exception("The data-set database " + databaseFile +
                    " cannot be used: " + error.Message());
  }
}

SqliteDataSource::~SqliteDataSource() = default;

// Gives the SQL that turns a row's key into one text. Several fields go through json_array, which
// keeps ("a,b", "c") apart from ("a", "b,c"), where plain joining would not. The prefix is "OLD."
// or "NEW." inside triggers. An empty key list would give every row the same key.
std::string SqliteDataSource::KeyExpression(const DataSetProvider& provider,
                                            const std::string& prefix) const {
  const std::vector<std::string>& keyFields = provider.keyFields;
  if (keyFields.size() == 1) return "CAST(" + prefix + QuoteName(keyFields[0]) + " AS TEXT)";
  std::string parts;
  for (const std::string& field : keyFields) {
    if (!parts.empty()) parts += ",";
    parts += prefix + QuoteName(field);
  }
  return "json_array(" + parts + ")";
}

std::vector<std::string> SqliteDataSource::ProviderNames() {
  SqliteStatement list(*FDatabase,
                       "SELECT name FROM pragma_table_list WHERE schema = 'main' AND "
                       "type IN ('table', 'view', 'virtual', 'shadow') ORDER BY name");
  std::vector<std::string> names;
  while (list.Step()) {
    std::string name = list.Text(0);
    // Describe skips the same names, so a table left out of this list cannot be reached by asking
    // for it by name either.
    if (IsOwnTableName(name, "sqlite_")) {
      continue;
    }
    names.push_back(std::move(name));
  }
  return names;
}

std::optional<DataSetProvider> SqliteDataSource::Describe(const std::string& requestedName) {
  DataSetProvider provider;
  std::string kind;
  bool withoutRowId = false;
  {
    SqliteStatement find(*FDatabase,
                         "SELECT name, type, wr FROM pragma_table_list WHERE schema = 'main' AND "
                         "type IN ('table', 'view', 'virtual', 'shadow')");
    while (find.Step()) {
      std::string name = find.Text(0);
      if (!SameDataSetName(name, requestedName) || IsOwnTableName(name, "sqlite_")) {
        continue;
      }
      // Keeps the database's own spelling, not the caller's, since the queries, the trigger names
      // and the log all use it.
      provider.name = std::move(name);
      kind = find.Text(1);
      withoutRowId = find.Int(2) != 0;
      break;
    }
  }
  if (provider.name.empty()) return std::nullopt;
  provider.isTable = kind == "table" || kind == "shadow";

  std::vector<std::pair<int64_t, std::string>> primaryKey;
  std::string keyType;  // the declared type of a single key column
  SqliteStatement columns(*FDatabase, "SELECT name, type, pk FROM pragma_table_info(?1)");
  columns.Bind(1, provider.name);
  while (columns.Step()) {
    provider.columns.push_back(FieldOfDeclaredType(columns.Text(0), columns.Text(1)));
    // pk is the column's place in the primary key counted from 1, and 0 for a column outside it.
    if (columns.Int(2) > 0) {
      primaryKey.emplace_back(columns.Int(2), columns.Text(0));
      keyType = columns.Text(1);
    }
  }
  // Puts the columns in key order, not table order: with PRIMARY KEY(b, a) on columns a, b the
  // pairs (2, a), (1, b) become b, a.
  std::sort(primaryKey.begin(), primaryKey.end());
  // Views and virtual tables leave here with their columns but no key.
  if (!provider.isTable) return provider;

  // Such a table has no row id, so its declared primary key must serve.
  if (withoutRowId) {
    for (const auto& [order, name] : primaryKey) provider.keyFields.push_back(name);
    return provider;
  }
  // A rowid table: its row id is the key, under the name of the column that stands for it
  // (a single INTEGER PRIMARY KEY) or under one of the row id's own names that no column
  // hides.
  if (primaryKey.size() == 1 && UpperCaseAscii(keyType) == "INTEGER") {
    provider.keyFields.push_back(primaryKey[0].second);
    return provider;
  }
  // A table with a column called rowid gets _rowid_. If all three names are taken, the key stays
  // empty.
  for (const char* alias : {"rowid", "_rowid_", "oid"}) {
    const bool hidden =
        std::any_of(provider.columns.begin(), provider.columns.end(),
                    [&](const DataSetField& c) { return SameDataSetName(c.name, alias); });
    if (!hidden) {
      provider.rowIdName = alias;
      provider.keyFields.push_back(alias);
      break;
    }
  }
  return provider;
}

void SqliteDataSource::Track(const DataSetProvider& provider) {
  // FTracked spares the work after the first call; after a restart the statements run again and
  // leave existing triggers and versions as they are.
  if (!provider.Tracked() || FTracked.count(provider.name) != 0) return;
  const std::string table = QuoteName(provider.name);
  const std::string literal = QuoteText(provider.name);
  // Versions start at 1 when tracking begins, so that 0 always means "the client has
  // nothing yet".
  const std::string start = "INSERT OR IGNORE INTO ks_dataset_versions VALUES(" + literal + ", 1);";
  // The insert is repeated in each trigger so that the UPDATE finds a row to raise; without one,
  // the version read for the log would be NULL. The first change after tracking begins moves the
  // version from 1 to 2.
  const std::string bump = start +
                           " UPDATE ks_dataset_versions SET version = version + 1 "
                           "WHERE provider = " +
                           literal + ";";
  // Evaluated inside the trigger after the bump, so the log entry carries the version of the very
  // change that fired it.
  const std::string current =
      "(SELECT version FROM ks_dataset_versions WHERE provider = " + literal + ")";
  auto log = [&](const std::string& prefix, int deleted) {
    // Replaces the row's earlier entry, so a key deleted and then inserted again changes from
    // deleted 1 to 0.
    return "INSERT OR REPLACE INTO ks_dataset_log VALUES(" + literal + ", " +
           KeyExpression(provider, prefix) + ", " + current + ", " + std::to_string(deleted) + ");";
  };
  // The event is part of the name, which keeps a table's three triggers apart. They are stored in
  // the database, so writes by other programs fire them too.
  auto trigger = [&](const char* event, const std::string& body) {
    const std::string name =
        QuoteName(std::string(kDataSetOwnPrefix) + event + "_" + provider.name);
    return "CREATE TRIGGER IF NOT EXISTS " + name + " AFTER " + event + " ON " + table + " BEGIN " +
           body + " END;";
  };
  // Changing a key from 5 to 7 must log 5 as deleted and 7 as present, both under one version;
  // otherwise a client would keep row 5. IS NOT also gives a definite answer for NULL, where <>
  // would not.
  const std::string keyChanged =
      KeyExpression(provider, "OLD.") + " IS NOT " + KeyExpression(provider, "NEW.");
  const std::string triggers =
      trigger("INSERT", bump + log("NEW.", 0)) + trigger("DELETE", bump + log("OLD.", 1)) +
      trigger("UPDATE", bump + "INSERT OR REPLACE INTO ks_dataset_log SELECT " + literal + ", " +
                            KeyExpression(provider, "OLD.") + ", " + current + ", 1 WHERE " +
                            keyChanged + ";" + log("NEW.", 0));
  // Makes the starting version and the three triggers appear together or not at all.
  SqliteTransaction transaction(*FDatabase, SqliteTransaction::Start::Deferred);
  FDatabase->Execute(start + triggers);
  transaction.Commit();
  // Noted only after the commit, so a failed attempt is made again at the next call.
  FTracked.insert(provider.name);
}

namespace {

// SQLite numbers parameters from 1, so the values must be in the order of the placeholders; visit
// picks the Bind that fits each value's type.
void BindAll(SqliteStatement& statement, const std::vector<SqlValue>& values) {
  int position = 1;
  for (const SqlValue& value : values) {
    std::visit([&](const auto& v) { statement.Bind(position++, v); }, value);
  }
}

}  // namespace

void SqliteDataSource::Read(const DataSetQueries& queries, int64_t maxRows,
                            DataSetFetchAnswer& answer) {
  // The count, version, deletions and rows must come from one state of the data. If a write
  // slipped in between, a client could note a version whose changes it never received.
  SqliteTransaction transaction(*FDatabase, SqliteTransaction::Start::Deferred);
  // Nothing is written: ending it without a commit only ends the snapshot.
  {
    SqliteStatement count(*FDatabase, queries.count.sql);
    BindAll(count, queries.count.values);
    count.Step();
    answer.recordCount = count.Int(0);
  }
  if (queries.version) {
    SqliteStatement version(*FDatabase, queries.version->sql);
    BindAll(version, queries.version->values);
    // With no version row the answer keeps the value it came with.
    if (version.Step()) answer.dataVersion = version.Int(0);
  }
  if (queries.deleted) {
    SqliteStatement deleted(*FDatabase, queries.deleted->sql);
    BindAll(deleted, queries.deleted->values);
    while (deleted.Step()) answer.deleted.push_back(TextOf(deleted, 0));
  }
  if (!queries.rows) return;
  SqliteStatement rows(*FDatabase, queries.rows->sql);
  BindAll(rows, queries.rows->values);
  // The caller must set fieldCount beforehand, to the number of columns the row query selects.
  const int columnCount = static_cast<int>(answer.fieldCount);
  while (rows.Step()) {
    // Tested after a further row is found, so finished turns false only when more exists: with
    // maxRows 2, three rows stop here, while exactly two end the loop normally. A maxRows of 0 or
    // less means no limit.
    if (maxRows > 0 && answer.rowCount == maxRows) {
      answer.finished = false;
      break;
    }
    for (int i = 0; i < columnCount; ++i) {
      AppendValue(answer.rows, rows, i);
      // The values 1, Ann and NULL become "1;Ann;" and a line end.
      answer.rows.push_back(i + 1 == columnCount ? '\n' : ';');
    }
    ++answer.rowCount;
    // Done once, when the first row is in place and its length can serve as a measure for the
    // rest.
    if (answer.rowCount == 1) ReserveDataSetPage(answer, maxRows);
  }
}
