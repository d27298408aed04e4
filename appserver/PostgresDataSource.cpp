/*
 * Serves the tables and views of one PostgreSQL schema as data sets and records which rows change.
 * Describe finds a relation in the system catalogue with its columns and primary key; Track takes
 * that description and installs a trigger that numbers every later row change and logs the row's
 * key; Read runs the queries it is handed in one snapshot and appends the rows as text. The
 * constructor settles the schema and creates the tables the triggers write to. Everything goes
 * through one libpq connection with no lock here, so calls on one object must not overlap.
 */
#include "appserver/PostgresDataSource.h"

#include <fmt/format.h>
#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <variant>

#include "appserver/DataSetDocuments.h"
#include "common/protocol/Base64.h"
#include "platform/Errors.h"

namespace {

// The type of bytea in pg_type; a fixed number of the system catalogue.
constexpr Oid kByteaOid = 17;
// Serialises the creation of the change log and of triggers between the servers that share
// a database (an arbitrary number of this service's own).
constexpr char kSchemaLock[] = "SELECT pg_advisory_xact_lock(7355608)";

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

bool IsPostgresUri(const std::string& text) {
  return StartsWith(text, "postgresql://") || StartsWith(text, "postgres://");
}

std::string UriWithoutPassword(const std::string& uri) {
  std::string shown = uri;
  const size_t scheme = shown.find("://");
  if (scheme != std::string::npos) {
    const size_t start = scheme + 3;
    const size_t end = std::min(shown.find_first_of("/?", start), shown.size());
    const size_t at = shown.rfind('@', end == shown.size() ? std::string::npos : end);
    if (at != std::string::npos && at >= start) {
      const size_t colon = shown.find(':', start);
      if (colon != std::string::npos && colon < at) {
        shown.replace(colon + 1, at - colon - 1, "***");
      }
    }
  }
  // "password=" among the parameters after "?".
  for (size_t at = shown.find('?'); at != std::string::npos;
       at = shown.find_first_of("&", at + 1)) {
    // A parameter name starts right after '?' or '&'. When the text ends there, name equals the
    // length, which compare accepts as an empty rest. The replacement lies behind `at`, so the
    // search for the next '&' goes on correctly in the changed text.
    const size_t name = at + 1;
    if (shown.compare(name, 9, "password=") == 0) {
      const size_t value = name + 9;
      const size_t end = std::min(shown.find('&', value), shown.size());
      shown.replace(value, end - value, "***");
    }
  }
  return shown;
}

// One libpq connection; statements run with their values as text parameters, whose types
// the server takes from where they stand.
class PostgresConnection {
 public:
  explicit PostgresConnection(const std::string& uri) : FShown(UriWithoutPassword(uri)) {
    FConnection = PQconnectdb(uri.c_str());
    if (PQstatus(FConnection) != CONNECTION_OK) {
      // The text is copied before PQfinish, which frees the buffer libpq keeps it in. The
      // destructor does not run for an object whose constructor throws, so the connection has to
      // be closed here.
      const std::string message = ErrorText();
      PQfinish(FConnection);
      FConnection = nullptr;
      throw Exception(fmt::format("Cannot open the data-set database {}: {}", FShown, message));
    }
  }
  ~PostgresConnection() { PQfinish(FConnection); }
  PostgresConnection(const PostgresConnection&) = delete;
  PostgresConnection& operator=(const PostgresConnection&) = delete;

  Result Run(const std::string& sql, const std::vector<SqlValue>& values = {}) {
    // A connection the server dropped (a restart) is made again before the next statement.
    if (PQstatus(FConnection) == CONNECTION_BAD) PQreset(FConnection);
    std::vector<std::string> texts;
    texts.reserve(values.size());
    for (const SqlValue& value : values) {
      texts.push_back(std::holds_alternative<int64_t>(value)
                          ? std::to_string(std::get<int64_t>(value))
                          : std::get<std::string>(value));
    }
    std::vector<const char*> pointers;
    // Pointers are taken only after every string is in place: a vector that grew in between would
    // move its strings and leave earlier pointers dangling. `texts` must also outlive the
    // PQexecParams call.
    for (const std::string& text : texts) pointers.push_back(text.c_str());
    Result result(PQexecParams(FConnection, sql.c_str(), static_cast<int>(pointers.size()), nullptr,
                               pointers.data(), nullptr, nullptr, 0),
                  PQclear);
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      throw Exception("PostgreSQL: " + ErrorText());
    }
    return result;
  }

  // Runs statements that take no values, several in one text.
  void Execute(const std::string& sql) {
    if (PQstatus(FConnection) == CONNECTION_BAD) PQreset(FConnection);
    Result result(PQexec(FConnection, sql.c_str()), PQclear);
    // PQexec stops at the first statement that fails and returns the result of the last one it
    // ran, so one check covers the whole text. The lock statement is a SELECT and answers
    // PGRES_TUPLES_OK, the others PGRES_COMMAND_OK.
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK &&
        PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
      throw Exception("PostgreSQL: " + ErrorText());
    }
  }

  // Meant for the rollback in a destructor, where an exception thrown during unwinding would end
  // the process. It does not reconnect either: a lost connection has already lost its transaction.
  void ExecuteIgnoringFailure(const char* sql) { PQclear(PQexec(FConnection, sql)); }

  const std::string& Shown() const { return FShown; }

 private:
  std::string ErrorText() const {
    std::string text = PQerrorMessage(FConnection);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }

  PGconn* FConnection = nullptr;
  std::string FShown;
};

namespace {

// A transaction, rolled back unless committed.
class Transaction {
 public:
  Transaction(PostgresConnection& connection, const char* begin) : FConnection(connection) {
    FConnection.Execute(begin);
  }
  ~Transaction() {
    if (!FDone) FConnection.ExecuteIgnoringFailure("ROLLBACK");
  }
  void Commit() {
    FConnection.Execute("COMMIT");
    // Set only after COMMIT went through; if that throws, the destructor still sends ROLLBACK.
    FDone = true;
  }

 private:
  PostgresConnection& FConnection;
  bool FDone = false;
};

// A NULL comes out as an empty string here, and as 0 from IntValue, so a caller that must tell
// NULL apart asks PQgetisnull first.
std::string Value(const PGresult* result, int row, int column) {
  return std::string(PQgetvalue(result, row, column),
                     static_cast<size_t>(PQgetlength(result, row, column)));
}

int64_t IntValue(const PGresult* result, int row, int column) {
  return std::strtoll(PQgetvalue(result, row, column), nullptr, 10);
}

// Appends a value as the SQLite source writes it: NULL as nothing, bytea in base64.
void AppendValue(std::string& text, const PGresult* result, int row, int column, bool binary) {
  if (PQgetisnull(result, row, column)) return;
  if (!binary) {
    AppendEscaped(text, std::string_view(PQgetvalue(result, row, column),
                                         static_cast<size_t>(PQgetlength(result, row, column))));
    return;
  }
  size_t size = 0;
  unsigned char* bytes = PQunescapeBytea(
      reinterpret_cast<const unsigned char*>(PQgetvalue(result, row, column)), &size);
  if (!bytes) throw Exception("PostgreSQL: out of memory");
  // PQunescapeBytea allocates the decoded bytes, which must be freed with PQfreemem. They are
  // owned before the encoding starts, so an exception there does not leak them.
  std::unique_ptr<unsigned char, decltype(&PQfreemem)> owned(bytes, PQfreemem);
  AppendEscaped(text, EncodeBase64(std::string_view(reinterpret_cast<char*>(bytes), size)));
}

// Tables, partitioned tables, views, materialised views and foreign tables of the schema.
constexpr char kRelations[] =
    "SELECT c.relname, c.relkind, c.oid FROM pg_catalog.pg_class c "
    "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "WHERE n.nspname = $1 AND c.relkind IN ('r', 'p', 'v', 'm', 'f') "
    "ORDER BY c.relname COLLATE \"C\"";

}  // namespace

PostgresDataSource::PostgresDataSource(const std::string& uri)
    : FConnection(std::make_unique<PostgresConnection>(uri)) {
  try {
    Result schema = FConnection->Run("SELECT current_schema()");
    if (PQntuples(schema.get()) != 1 || PQgetisnull(schema.get(), 0, 0)) {
      throw Exception("PostgreSQL: the connection has no current schema");
    }
    // Read once and written into every later name, so the tables meant stay the same whatever the
    // search path is after a reconnect.
    FSchema = Value(schema.get(), 0, 0);
    const std::string schemaName = QuoteName(FSchema);
    Transaction transaction(*FConnection, "BEGIN");
    // IF NOT EXISTS alone does not keep two sessions creating the same table at once from failing.
    // The lock belongs to the transaction and is released when that ends, by commit or rollback.
    FConnection->Execute(kSchemaLock);
    // One table holds a counter per provider, the other the latest change per key. As (provider,
    // key) is the primary key, a row changed many times keeps a single log entry, and the log
    // grows with the number of distinct keys.
    FConnection->Execute(
        "CREATE TABLE IF NOT EXISTS " + schemaName +
        ".ks_dataset_versions(provider TEXT PRIMARY KEY, version BIGINT NOT NULL);"
        "CREATE TABLE IF NOT EXISTS " +
        schemaName +
        ".ks_dataset_log(provider TEXT NOT NULL, key TEXT NOT NULL, version BIGINT NOT NULL, "
        "deleted INTEGER NOT NULL, PRIMARY KEY(provider, key));"
        "CREATE INDEX IF NOT EXISTS ks_dataset_log_version ON " +
        schemaName + ".ks_dataset_log(provider, version);");
    transaction.Commit();
  } catch (const Exception& error) {
    throw Exception("The data-set database " + FConnection->Shown() +
                    " cannot be used: " + error.Message());
  }
}

PostgresDataSource::~PostgresDataSource() = default;

std::vector<std::string> PostgresDataSource::ProviderNames() {
  Result list = FConnection->Run(kRelations, {FSchema});
  std::vector<std::string> names;
  for (int row = 0; row < PQntuples(list.get()); ++row) {
    std::string name = Value(list.get(), row, 0);
    if (!IsOwnTableName(name, "pg_")) names.push_back(std::move(name));
  }
  return names;
}

std::optional<DataSetProvider> PostgresDataSource::Describe(const std::string& requestedName) {
  DataSetProvider provider;
  std::string oid;
  {
    Result list = FConnection->Run(kRelations, {FSchema});
    for (int row = 0; row < PQntuples(list.get()); ++row) {
      std::string name = Value(list.get(), row, 0);
      // The list is sorted by bytes, so when several relations match the requested name the first
      // in that order wins. The catalogue's spelling is kept, because later statements quote it
      // exactly.
      if (!SameDataSetName(name, requestedName) || IsOwnTableName(name, "pg_")) continue;
      provider.name = std::move(name);
      const std::string kind = Value(list.get(), row, 1);
      provider.isTable = kind == "r" || kind == "p";
      oid = Value(list.get(), row, 2);
      break;
    }
  }
  if (provider.name.empty()) return std::nullopt;

  // System columns have attnum below 1, and a dropped column keeps its row in pg_attribute, so
  // both are filtered out.
  Result columns = FConnection->Run(
      "SELECT attname, format_type(atttypid, atttypmod) FROM pg_catalog.pg_attribute "
      "WHERE attrelid = $1::oid AND attnum > 0 AND NOT attisdropped ORDER BY attnum",
      {oid});
  for (int row = 0; row < PQntuples(columns.get()); ++row) {
    provider.columns.push_back(
        FieldOfDeclaredType(Value(columns.get(), row, 0), Value(columns.get(), row, 1)));
  }
  if (!provider.isTable) return provider;
  // indkey holds column numbers in key order, which may differ from table order. For a key (b, a)
  // on columns a, b it is "2 1", and the ordinality makes keyFields b, a. Without a primary key
  // the list stays empty.
  Result key = FConnection->Run(
      "SELECT a.attname FROM pg_catalog.pg_index i "
      "CROSS JOIN LATERAL unnest(i.indkey) WITH ORDINALITY AS k(attnum, position) "
      "JOIN pg_catalog.pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = k.attnum "
      "WHERE i.indrelid = $1::oid AND i.indisprimary ORDER BY k.position",
      {oid});
  for (int row = 0; row < PQntuples(key.get()); ++row) {
    provider.keyFields.push_back(Value(key.get(), row, 0));
  }
  return provider;
}

std::string PostgresDataSource::KeyExpression(const DataSetProvider& provider,
                                              const std::string& prefix) const {
  const std::vector<std::string>& keyFields = provider.keyFields;
  if (keyFields.size() == 1) return "CAST(" + prefix + QuoteName(keyFields[0]) + " AS TEXT)";
  // A JSON array written without blanks, as SQLite's json_array writes it.
  std::string parts;
  // concat_ws skips NULL arguments, so a NULL part is turned into the text null to keep its place.
  // A key of 7 and "x" becomes [7,"x"]. This text identifies the row in the log: written
  // differently, the same row would get a second entry.
  for (const std::string& field : keyFields) {
    if (!parts.empty()) parts += ", ";
    parts += "coalesce(CAST(to_json(" + prefix + QuoteName(field) + ") AS TEXT), 'null')";
  }
  return "('[' || concat_ws(',', " + parts + ") || ']')";
}

void PostgresDataSource::Track(const DataSetProvider& provider) {
  // FTracked is filled only after the commit, so a failed attempt is made again on the next call.
  if (!provider.Tracked() || FTracked.count(provider.name) != 0) return;
  const std::string schema = QuoteName(FSchema);
  const std::string table = schema + "." + QuoteName(provider.name);
  const std::string literal = QuoteText(provider.name);
  const std::string versions = schema + ".ks_dataset_versions";
  const std::string log = schema + ".ks_dataset_log";
  // Versions start at 1 when tracking begins, so that 0 always means "the client has
  // nothing yet"; each row changed raises it by one, as in the SQLite source.
  auto logKey = [&](const std::string& prefix, int deleted) {
    // The version is read back after the trigger has raised it. With the counter at 1, inserting a
    // row logs its key with version 2 and deleted 0; deleting it then turns the same entry into
    // version 3 and deleted 1.
    return "INSERT INTO " + log + " VALUES(" + literal + ", " + KeyExpression(provider, prefix) +
           ", (SELECT version FROM " + versions + " WHERE provider = " + literal + "), " +
           std::to_string(deleted) +
           ") ON CONFLICT (provider, key) DO UPDATE SET version = EXCLUDED.version, "
           "deleted = EXCLUDED.deleted;";
  };
  // Raising the counter locks its row until the writer's transaction ends, so writers of one table
  // take numbers in turn and commit in that order; no lower version appears after a higher one. An
  // update that changes the key logs two entries: moving 5 to 6 marks 5 deleted and 6 present,
  // under the same version.
  const std::string body =
      "BEGIN "
      "INSERT INTO " +
      versions + " VALUES(" + literal + ", 1) ON CONFLICT (provider) DO NOTHING; " + "UPDATE " +
      versions + " SET version = version + 1 WHERE provider = " + literal +
      "; "
      "IF TG_OP = 'DELETE' THEN " +
      logKey("OLD.", 1) +
      " ELSIF TG_OP = 'UPDATE' THEN "
      "IF " +
      KeyExpression(provider, "OLD.") + " IS DISTINCT FROM " + KeyExpression(provider, "NEW.") +
      " THEN " + logKey("OLD.", 1) + " END IF; " + logKey("NEW.", 0) + " ELSE " +
      logKey("NEW.", 0) + " END IF; RETURN NULL; END";
  // The function is named after the table's number, which no rename or long name changes.
  Result oid = FConnection->Run("SELECT $1::regclass::oid", {table});
  const std::string function =
      schema + "." + QuoteName("ks_dataset_track_" + Value(oid.get(), 0, 0));
  Transaction transaction(*FConnection, "BEGIN");
  FConnection->Execute(kSchemaLock);
  // Safe to repeat after a restart: an existing counter keeps its value, and the function and
  // trigger are replaced. The trigger's fixed name leaves one per table, so a change is not
  // counted twice. The body, which already contains quoted names, is quoted once more as a whole.
  FConnection->Execute("INSERT INTO " + versions + " VALUES(" + literal +
                       ", 1) ON CONFLICT (provider) DO NOTHING;"
                       "CREATE OR REPLACE FUNCTION " +
                       function + "() RETURNS trigger LANGUAGE plpgsql AS " + QuoteText(body) +
                       ";"
                       "CREATE OR REPLACE TRIGGER ks_dataset_track AFTER INSERT OR UPDATE OR "
                       "DELETE ON " +
                       table + " FOR EACH ROW EXECUTE FUNCTION " + function + "();");
  transaction.Commit();
  FTracked.insert(provider.name);
}

void PostgresDataSource::Read(const DataSetQueries& queries, int64_t maxRows,
                              DataSetFetchAnswer& answer) {
  // One snapshot for the counters and the rows; nothing is written.
  Transaction transaction(*FConnection, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  // The temporary Result lives to the end of the full expression, so the pointer from get() stays
  // valid while IntValue reads it.
  answer.recordCount =
      IntValue(FConnection->Run(queries.count.sql, queries.count.values).get(), 0, 0);
  if (queries.version) {
    Result version = FConnection->Run(queries.version->sql, queries.version->values);
    // When the provider has no counter row, dataVersion keeps the value it came with.
    if (PQntuples(version.get()) > 0) answer.dataVersion = IntValue(version.get(), 0, 0);
  }
  if (queries.deleted) {
    Result deleted = FConnection->Run(queries.deleted->sql, queries.deleted->values);
    for (int row = 0; row < PQntuples(deleted.get()); ++row) {
      answer.deleted.push_back(Value(deleted.get(), row, 0));
    }
  }
  if (queries.rows) {
    Result rows = FConnection->Run(queries.rows->sql, queries.rows->values);
    const int columnCount = PQnfields(rows.get());
    std::vector<bool> binary(static_cast<size_t>(columnCount));
    for (int i = 0; i < columnCount; ++i) binary[i] = PQftype(rows.get(), i) == kByteaOid;
    const int rowCount = PQntuples(rows.get());
    for (int row = 0; row < rowCount; ++row) {
      // Tested before a row is copied, so finished turns false only when the query yields a row
      // beyond the page: with maxRows 2, three rows stop at the third, while exactly two end the
      // loop normally. A maxRows of 0 means no limit.
      if (maxRows > 0 && answer.rowCount == maxRows) {
        answer.finished = false;
        break;
      }
      for (int i = 0; i < columnCount; ++i) {
        AppendValue(answer.rows, rows.get(), row, i, binary[i]);
        // Every field ends in ';' except the last, which ends the line. A NULL still gets its
        // separator, so a NULL between two values shows as ";;" and the columns stay aligned.
        answer.rows.push_back(i + 1 == columnCount ? '\n' : ';');
      }
      ++answer.rowCount;
      if (answer.rowCount == 1) ReserveDataSetPage(answer, maxRows);
    }
  }
  transaction.Commit();
}
