/*
 * Serves tables and views of one SQLite database as data providers: it describes their columns,
 * logs changes through triggers and answers paged or incremental fetches. A task goes through
 * HandleTask to ReadFetchTask, then Fetch, then FetchAnswerDocument. Fetch resolves the requested
 * names against Describe, makes sure the table is tracked, and runs its queries inside one read
 * transaction. The public entry points that reach the database take FLock, while ProviderNames,
 * Describe and Track expect it to be held already. Triggers write a version and a key log, which
 * later fetches compare with the client's version.
 */
#include "appserver/DataSets.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "appserver/ErrorDocument.h"
#include "common/TextUtils.h"
#include "common/XmlHelpers.h"
#include "common/protocol/Base64.h"
#include "common/protocol/ListText.h"
#include "platform/Errors.h"

namespace {

// Shared by the service's tables and its triggers. ProviderNames and Describe hide tables that
// begin with it, so the log cannot be fetched as a provider.
constexpr char kLogPrefix[] = "ks_dataset_";
// How long a statement waits for another connection's lock before SQLite reports the database as
// busy.
constexpr int kBusyTimeoutMs = 5000;
// The most a page's text reserves ahead.
constexpr int64_t kReserveLimit = 64 * 1024 * 1024;

// The header fields every provider offers, in this order.
enum HeaderField { kHeaderProvider, kHeaderRecordCount, kHeaderDataVersion, kHeaderKeyFields };
// The positions must match HeaderField: Fetch turns the index found here into the case of its
// switch, so reordering one without the other would answer with the wrong values.
const DataSetField kHeaderFields[] = {
    {"PROVIDER", DataSetType::String, 0, 0},
    {"RECORDCOUNT", DataSetType::Long, 0, 0},
    {"DATAVERSION", DataSetType::Currency, 0, 0},
    {"KEYFIELDS", DataSetType::String, 0, 0},
};

bool SameName(const std::string& a, const std::string& b) {
  return LowerCaseAscii(a) == LowerCaseAscii(b);
}

bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && SameName(text.substr(0, prefix.size()), prefix);
}

// An identifier of the catalogue written so that SQL takes it as a name, whatever it holds.
std::string QuoteName(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) {
    // A doubled quote stands for one quote inside the identifier, so the name a"b is written
    // "a""b" and does not end early.
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

// A text of the catalogue written as an SQL string literal (only in the trigger bodies,
// which cannot take parameters).
std::string QuoteText(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    // The same doubling for literals: O'Hara becomes 'O''Hara'.
    if (c == '\'') quoted.push_back('\'');
    quoted.push_back(c);
  }
  quoted.push_back('\'');
  return quoted;
}

// Joins the names into one message, such as "what: 'A', 'B'", so a client learns about several
// wrong names from a single refusal.
[[noreturn]] void RefuseNames(const std::string& what, const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) {
    if (!list.empty()) list += ", ";
    list += "'" + name + "'";
  }
  Refuse(refusal::kBadRequest, fmt::format("{}: {}", what, list));
}

// The kind of a declared column type; the rules follow the way SQLite itself reads
// declared types, with date and money types told apart.
DataSetField FieldOf(const std::string& name, const std::string& declared) {
  DataSetField field;
  field.name = name;
  const std::string upper = UpperCaseAscii(declared);
  auto has = [&](const char* part) { return upper.find(part) != std::string::npos; };
  // The first matching branch wins and the search is by substring, so BIGINT and INTEGER both
  // become Long. A type that matches nothing, including an empty declaration, becomes String.
  if (has("BLOB") || has("BINARY") || has("BYTEA")) {
    field.type = DataSetType::Binary;
  } else if (has("DATE") || has("TIME")) {
    field.type = DataSetType::DateTime;
  } else if (has("MONEY") || has("CURRENCY")) {
    field.type = DataSetType::Currency;
  } else if (has("INT")) {
    field.type = DataSetType::Long;
  } else if (has("DEC") || has("NUMERIC") || has("REAL") || has("FLOA") || has("DOUB")) {
    field.type = DataSetType::BCD;
  } else {
    field.type = DataSetType::String;
  }
  // "(LENGTH)" or "(PRECISION, SCALE)".
  const size_t open = declared.find('(');
  const size_t close = declared.find(')', open == std::string::npos ? 0 : open);
  if (open != std::string::npos && close != std::string::npos) {
    // DECIMAL(10, 2) gives length 10 and scale 2; VARCHAR(40) gives length 40 and leaves scale 0,
    // since substr with npos takes the whole inside. Text that is not a number counts as 0.
    const std::string inside = declared.substr(open + 1, close - open - 1);
    const size_t comma = inside.find(',');
    field.length = StrToIntDef(Trim(inside.substr(0, comma)), 0);
    if (comma != std::string::npos) field.scale = StrToIntDef(Trim(inside.substr(comma + 1)), 0);
  }
  return field;
}

// Accepts a fractional version with a point or a comma, as the header declares DATAVERSION as
// Currency. An empty text means 0, a client that holds nothing yet.
int64_t ParseVersion(const std::string& text) {
  if (text.empty()) return 0;
  std::string normal = text;
  std::replace(normal.begin(), normal.end(), ',', '.');
  char* end = nullptr;
  const double value = std::strtod(normal.c_str(), &end);
  // The end pointer catches both a text with no number at all and one with trailing characters;
  // the finite check refuses "nan" and "inf", which strtod accepts.
  if (end == normal.c_str() || *end != '\0' || !std::isfinite(value) || value < 0) {
    Refuse(refusal::kBadRequest, fmt::format("Неверная версия данных: '{}'", text));
  }
  // Rounding down can repeat a change but not skip one: "12,7" becomes 12, so changes from version
  // 13 on are sent.
  return static_cast<int64_t>(std::floor(value));
}

// Turns a conversion failure into a refusal of the request. Negative numbers pass and mean no
// limit.
int64_t ParseMaxRows(const std::string& text) {
  try {
    return StrToInt64(text);
  } catch (const EConvertError&) {
    Refuse(refusal::kBadRequest, fmt::format("Неверное число строк maxRows: '{}'", text));
  }
}

}  // namespace

// ---- The database ----

// One SQLite connection. Used under the service's lock.
struct DataSetDatabase {
  sqlite3* handle = nullptr;

  // Closing a null handle does nothing, so this also works when opening failed before a handle was
  // made.
  ~DataSetDatabase() { sqlite3_close_v2(handle); }

  [[noreturn]] void Fail(const std::string& what) const {
    throw Exception(fmt::format("{}: {}", what, sqlite3_errmsg(handle)));
  }

  void Execute(const std::string& sql) {
    char* message = nullptr;
    // sqlite3_exec runs several statements separated by semicolons, which the table and trigger
    // scripts rely on. The message belongs to SQLite, so it is copied before being freed.
    if (sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      std::string text = message ? message : "error";
      sqlite3_free(message);
      throw Exception("SQLite: " + text);
    }
  }
};

namespace {

// A prepared statement; values bound by position from 1.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) : FDb(db) {
    // When preparation fails, SQLite leaves the statement null, so throwing here leaks nothing
    // although the destructor will not run.
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &FStatement, nullptr) !=
        SQLITE_OK) {
      throw Exception(fmt::format("SQLite: {}", sqlite3_errmsg(db)));
    }
  }
  ~Statement() { sqlite3_finalize(FStatement); }
  // The object owns its statement; a copy would finalize it a second time.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void Bind(int index, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller's string may end before
    // the statement is stepped.
    Check(sqlite3_bind_text(FStatement, index, value.data(), static_cast<int>(value.size()),
                            SQLITE_TRANSIENT));
  }
  void Bind(int index, int64_t value) { Check(sqlite3_bind_int64(FStatement, index, value)); }

  // True while there is a row.
  bool Step() {
    // Column values are valid only after this returns true and until the next step; an error is
    // thrown, so it is not mistaken for the end of the rows.
    const int rc = sqlite3_step(FStatement);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw Exception(fmt::format("SQLite: {}", sqlite3_errmsg(FDb)));
  }

  int64_t Int(int column) const { return sqlite3_column_int64(FStatement, column); }
  // A column's value as text: NULL as the empty text, a binary value in base64.
  std::string Text(int column) const {
    const int type = sqlite3_column_type(FStatement, column);
    if (type == SQLITE_NULL) return {};
    if (type == SQLITE_BLOB) {
      const void* bytes = sqlite3_column_blob(FStatement, column);
      const int size = sqlite3_column_bytes(FStatement, column);
      return EncodeBase64(std::string_view(static_cast<const char*>(bytes), size));
    }
    // The text must be asked for before the size. The call may convert the value, and
    // sqlite3_column_bytes then counts the converted text: the integer 12345 gives 5 bytes.
    const unsigned char* text = sqlite3_column_text(FStatement, column);
    const int size = sqlite3_column_bytes(FStatement, column);
    return std::string(reinterpret_cast<const char*>(text), size);
  }
  // Appends a column's value as Text gives it, escaped as a value of list text.
  void AppendValue(std::string& text, int column) const {
    // Text goes straight into the page without a temporary string, which matters because this runs
    // for each value of each row. NULL adds nothing, leaving an empty place between two
    // separators.
    const int type = sqlite3_column_type(FStatement, column);
    if (type == SQLITE_NULL) return;
    if (type == SQLITE_BLOB) {
      AppendEscaped(text, Text(column));
      return;
    }
    const char* value = reinterpret_cast<const char*>(sqlite3_column_text(FStatement, column));
    AppendEscaped(text, std::string_view(value, sqlite3_column_bytes(FStatement, column)));
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) throw Exception(fmt::format("SQLite: {}", sqlite3_errmsg(FDb)));
  }

  sqlite3* FDb;
  sqlite3_stmt* FStatement = nullptr;
};

// A read transaction that ends with the object.
class ReadTransaction {
 public:
  // A plain BEGIN takes no lock yet. The snapshot starts with the first SELECT, and later reads in
  // the transaction see the same state of the database.
  explicit ReadTransaction(DataSetDatabase& db) : FDb(db) { FDb.Execute("BEGIN"); }
  // A destructor must not throw, so a failed COMMIT is caught here. Fetch declares its statements
  // after this object, so they are finalized before the transaction ends.
  ~ReadTransaction() {
    try {
      FDb.Execute("COMMIT");
    } catch (...) {
      // A read transaction has nothing to keep; ending it is all that matters.
      sqlite3_exec(FDb.handle, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }

 private:
  DataSetDatabase& FDb;
};

}  // namespace

// A provider as the catalogue describes it.
struct DataSetService::Provider {
  std::string name;  // the catalogue's spelling
  bool isTable = false;
  std::vector<DataSetField> columns;
  // Names that may be used besides the columns (the row id of a table without its own
  // integer key).
  std::string rowIdName;
  // The columns that identify a row, in order; empty for a provider without a key.
  std::vector<std::string> keyFields;

  // The catalogue's spelling of a name, or nothing when the provider has no such field.
  std::optional<std::string> Resolve(const std::string& requested) const {
    // Matching ignores ASCII case but returns the catalogue's spelling, so SQL is built from known
    // names and not from the request's text.
    for (const DataSetField& column : columns) {
      if (SameName(column.name, requested)) return column.name;
    }
    // The row id name can be requested as a field, parameter or index although it is not among the
    // columns, so neither the metadata nor a fetch of the default fields includes it.
    if (!rowIdName.empty() && SameName(rowIdName, requested)) return rowIdName;
    return std::nullopt;
  }

  // The SQL expression of a row's key text, on `prefix` ("NEW.", "OLD." or "").
  std::string KeyExpression(const std::string& prefix) const {
    // The triggers store this text and Fetch compares against it, so both must use the same
    // expression. A single key 42 becomes '42'; changing the form would stop keys already logged
    // from matching their rows.
    if (keyFields.size() == 1) return "CAST(" + prefix + QuoteName(keyFields[0]) + " AS TEXT)";
    std::string parts;
    for (const std::string& field : keyFields) {
      if (!parts.empty()) parts += ",";
      parts += prefix + QuoteName(field);
    }
    // A JSON array keeps the parts apart: the keys ('a,b', 'c') and ('a', 'b,c') would look alike
    // if simply joined by commas, but here they differ.
    return "json_array(" + parts + ")";
  }
  // Views and virtual tables cannot carry the AFTER triggers that Track installs, and without a
  // key there is nothing to log.
  bool Tracked() const { return isTable && !keyFields.empty(); }
};

DataSetService::DataSetService(const std::string& databaseFile)
    : FDatabase(std::make_unique<DataSetDatabase>()) {
  // Without the CREATE flag a missing file is an error instead of a new empty database. NOMUTEX
  // drops SQLite's own locking of the connection, which makes holding FLock a requirement.
  if (sqlite3_open_v2(databaseFile.c_str(), &FDatabase->handle,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    FDatabase->Fail("Cannot open the data-set database " + databaseFile);
  }
  sqlite3_busy_timeout(FDatabase->handle, kBusyTimeoutMs);
  // Rows are read straight from the mapped file instead of being copied page by page; the
  // connection is used under the service's own lock, so SQLite's is not needed.
  sqlite3_exec(FDatabase->handle, "PRAGMA mmap_size = 268435456", nullptr, nullptr, nullptr);
  try {
    // The log's primary key keeps one row per provider and key, holding the latest change, so it
    // grows with the number of distinct keys and not of changes. The index serves the search for
    // versions above the client's.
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
  std::lock_guard lock(FLock);
  // Tracking starts here so that changes made before a provider's first fetch are logged as well.
  // Tables created later are picked up by Fetch.
  for (const std::string& name : ProviderNames()) Track(Describe(name));
}

DataSetService::~DataSetService() = default;

std::vector<std::string> DataSetService::Providers() {
  std::lock_guard lock(FLock);
  return ProviderNames();
}

std::vector<std::string> DataSetService::ProviderNames() {
  // The names are collected in full and the statement is finalized on return, before the
  // constructor goes on to create triggers.
  Statement list(FDatabase->handle,
                 "SELECT name FROM pragma_table_list WHERE schema = 'main' AND "
                 "type IN ('table', 'view', 'virtual', 'shadow') ORDER BY name");
  std::vector<std::string> names;
  while (list.Step()) {
    std::string name = list.Text(0);
    if (StartsWithIgnoringCase(name, "sqlite_") || StartsWithIgnoringCase(name, kLogPrefix)) {
      continue;
    }
    names.push_back(std::move(name));
  }
  return names;
}

// Builds the description from the live catalogue on each call, so altered columns show up in the
// next request. An unknown or hidden name is refused.
DataSetService::Provider DataSetService::Describe(const std::string& requestedName) {
  Provider provider;
  std::string kind;
  bool withoutRowId = false;
  {
    Statement find(FDatabase->handle,
                   "SELECT name, type, wr FROM pragma_table_list WHERE schema = 'main' AND "
                   "type IN ('table', 'view', 'virtual', 'shadow')");
    while (find.Step()) {
      std::string name = find.Text(0);
      // Hidden tables are filtered here too, since a client can ask for a name that Providers did
      // not list.
      if (!SameName(name, requestedName) || StartsWithIgnoringCase(name, "sqlite_") ||
          StartsWithIgnoringCase(name, kLogPrefix)) {
        continue;
      }
      provider.name = std::move(name);
      kind = find.Text(1);
      withoutRowId = find.Int(2) != 0;
      break;
    }
  }
  if (provider.name.empty()) RefuseNames("Нет такого поставщика данных", {requestedName});
  provider.isTable = kind == "table" || kind == "shadow";

  std::vector<std::pair<int64_t, std::string>> primaryKey;
  std::string keyType;  // the declared type of a single key column
  Statement columns(FDatabase->handle, "SELECT name, type, pk FROM pragma_table_info(?1)");
  columns.Bind(1, provider.name);
  while (columns.Step()) {
    provider.columns.push_back(FieldOf(columns.Text(0), columns.Text(1)));
    // pk is the column's place in the primary key counted from 1, and 0 for other columns. keyType
    // keeps the last key column's type, which is meaningful only when there is just one.
    if (columns.Int(2) > 0) {
      primaryKey.emplace_back(columns.Int(2), columns.Text(0));
      keyType = columns.Text(1);
    }
  }
  // Sorting by place restores the key's order, which may differ from the column order: for PRIMARY
  // KEY(b, a) the list becomes b, a.
  std::sort(primaryKey.begin(), primaryKey.end());
  // Views and virtual tables keep their columns but get no key fields, so they are not tracked and
  // have no default order.
  if (!provider.isTable) return provider;

  if (withoutRowId) {
    for (const auto& [order, name] : primaryKey) provider.keyFields.push_back(name);
    return provider;
  }
  // A rowid table: its row id is the key, under the name of the column that stands for it
  // (a single INTEGER PRIMARY KEY) or under one of the row id's own names that no column
  // hides.
  if (primaryKey.size() == 1 && UpperCaseAscii(keyType) == "INTEGER") {
    // Only the exact type INTEGER makes the column another name for the row id. A key declared INT
    // or TEXT goes on to the loop below, where the row id serves as the key instead.
    provider.keyFields.push_back(primaryKey[0].second);
    return provider;
  }
  for (const char* alias : {"rowid", "_rowid_", "oid"}) {
    // A column named rowid takes that name away from the row id, so the next alias is tried. If
    // all three are taken, the table is left without a key and is not tracked.
    const bool hidden = std::any_of(provider.columns.begin(), provider.columns.end(),
                                    [&](const DataSetField& c) { return SameName(c.name, alias); });
    if (!hidden) {
      provider.rowIdName = alias;
      provider.keyFields.push_back(alias);
      break;
    }
  }
  return provider;
}

void DataSetService::Track(const Provider& provider) {
  // FTracked saves repeating the schema statements on each fetch during the life of the service.
  if (!provider.Tracked() || FTracked.count(provider.name) != 0) return;
  const std::string table = QuoteName(provider.name);
  const std::string literal = QuoteText(provider.name);
  // Versions start at 1 when tracking begins, so that 0 always means "the client has
  // nothing yet".
  const std::string start = "INSERT OR IGNORE INTO ks_dataset_versions VALUES(" + literal + ", 1);";
  // The insert runs first so that the UPDATE finds a row even if the provider's version row has
  // gone. A change at version 1 thus gives version 2.
  const std::string bump = start +
                           " UPDATE ks_dataset_versions SET version = version + 1 "
                           "WHERE provider = " +
                           literal + ";";
  const std::string current =
      "(SELECT version FROM ks_dataset_versions WHERE provider = " + literal + ")";
  // REPLACE overwrites the key's earlier entry, so a row deleted and inserted again ends as
  // changed, not as both. The version is read when the trigger runs, so bump must come before
  // this.
  auto log = [&](const std::string& prefix, int deleted) {
    return "INSERT OR REPLACE INTO ks_dataset_log VALUES(" + literal + ", " +
           provider.KeyExpression(prefix) + ", " + current + ", " + std::to_string(deleted) + ");";
  };
  auto trigger = [&](const char* event, const std::string& body) {
    const std::string name = QuoteName(std::string(kLogPrefix) + event + "_" + provider.name);
    // IF NOT EXISTS leaves triggers from an earlier run as they are. A changed trigger body
    // therefore does not reach a database that already has them under the same name.
    return "CREATE TRIGGER IF NOT EXISTS " + name + " AFTER " + event + " ON " + table + " BEGIN " +
           body + " END;";
  };
  // IS NOT gives true or false even for NULL, where <> would give NULL and the old key would not
  // be logged.
  const std::string keyChanged =
      provider.KeyExpression("OLD.") + " IS NOT " + provider.KeyExpression("NEW.");
  // The triggers fire per row, so an UPDATE of three rows raises the version by 3. When a key
  // changes from 5 to 7, key 5 is logged as deleted and key 7 as changed, both at the same
  // version.
  const std::string triggers =
      trigger("INSERT", bump + log("NEW.", 0)) + trigger("DELETE", bump + log("OLD.", 1)) +
      trigger("UPDATE", bump + "INSERT OR REPLACE INTO ks_dataset_log SELECT " + literal + ", " +
                            provider.KeyExpression("OLD.") + ", " + current + ", 1 WHERE " +
                            keyChanged + ";" + log("NEW.", 0));
  // One transaction keeps the start version and the three triggers together; a partial set would
  // let some kinds of change go unlogged.
  FDatabase->Execute("BEGIN");
  try {
    FDatabase->Execute(start + triggers);
    FDatabase->Execute("COMMIT");
  } catch (...) {
    sqlite3_exec(FDatabase->handle, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  // Recorded after the commit, so a failed attempt is tried again by the next fetch.
  FTracked.insert(provider.name);
}

DataSetMetadata DataSetService::Metadata(const std::string& provider) {
  std::lock_guard lock(FLock);
  const Provider described = Describe(provider);
  DataSetMetadata metadata;
  metadata.fields = described.columns;
  metadata.header.assign(std::begin(kHeaderFields), std::end(kHeaderFields));
  // Parameters are equality filters on columns, so each column is offered as one.
  metadata.params = described.columns;
  return metadata;
}

std::string DataSetService::MetadataDocument(const std::string& provider) {
  // Metadata takes the lock and releases it on return; the document is then built from its own
  // copy.
  const DataSetMetadata metadata = Metadata(provider);
  XmlNode root = NewXMLRoot("METADATA");
  auto write = [&](const char* name, const std::vector<DataSetField>& list) {
    XmlNode part = root.AppendChild(name);
    for (const DataSetField& field : list) {
      XmlNode item = part.AppendChild("field");
      // The kind is written as its number, so changing the values of the enumeration would change
      // the document.
      item.SetAttribute("type", static_cast<int>(field.type));
      item.SetAttribute("name", field.name);
      item.SetAttribute("len", field.length);
      item.SetAttribute("scale", field.scale);
    }
  };
  write("fields", metadata.fields);
  write("header", metadata.header);
  write("params", metadata.params);
  return root.Xml();
}

DataSetFetchAnswer DataSetService::Fetch(const DataSetFetchRequest& request) {
  // Names and values are paired by position, so unequal lists are refused before anything indexes
  // them.
  if (request.paramNames.size() != request.paramValues.size()) {
    Refuse(refusal::kBadRequest,
           fmt::format("Число имён параметров ({}) не равно числу значений ({}).",
                       request.paramNames.size(), request.paramValues.size()));
  }
  if (!request.indexFieldValues.empty() &&
      request.indexFieldValues.size() != request.indexFieldNames.size()) {
    Refuse(refusal::kBadRequest,
           fmt::format("Число значений индекса ({}) не равно числу полей индекса ({}).",
                       request.indexFieldValues.size(), request.indexFieldNames.size()));
  }

  std::lock_guard lock(FLock);
  const Provider provider = Describe(request.provider);

  // Every name is checked before any statement is made.
  std::vector<std::string> unknown;
  // Unknown names are collected instead of refused at once, so one answer can list them all. A
  // shortened result does no harm, as the refusal below comes before positions are paired with
  // values.
  auto resolve = [&](const std::vector<std::string>& names) {
    std::vector<std::string> resolved;
    for (const std::string& name : names) {
      if (std::optional<std::string> found = provider.Resolve(name)) {
        resolved.push_back(*found);
      } else {
        unknown.push_back(name);
      }
    }
    return resolved;
  };
  const std::vector<std::string> params = resolve(request.paramNames);
  std::vector<std::string> fields = resolve(request.fields);
  std::vector<std::string> index = resolve(request.indexFieldNames);
  std::vector<int> headFields;
  for (const std::string& name : request.headFields) {
    auto found = std::find_if(std::begin(kHeaderFields), std::end(kHeaderFields),
                              [&](const DataSetField& f) { return SameName(f.name, name); });
    if (found == std::end(kHeaderFields)) {
      unknown.push_back(name);
    } else {
      headFields.push_back(static_cast<int>(found - std::begin(kHeaderFields)));
    }
  }
  if (!unknown.empty()) {
    RefuseNames(fmt::format("Неизвестные имена у поставщика данных '{}'", provider.name), unknown);
  }
  if (fields.empty()) {
    for (const DataSetField& column : provider.columns) fields.push_back(column.name);
  }
  // Without index fields the rows come in key order, so that pages follow each other.
  if (index.empty() && request.indexFieldValues.empty()) index = provider.keyFields;

  // This must come before the read transaction: Track opens its own with BEGIN, and SQLite does
  // not allow one inside another.
  Track(provider);
  ReadTransaction transaction(*FDatabase);

  // WHERE: parameters, the client's version, then (for the rows only) the continuation.
  std::string where;
  std::vector<std::string> values;
  for (size_t i = 0; i < params.size(); ++i) {
    where += (where.empty() ? " WHERE " : " AND ") + QuoteName(params[i]) + " = ?";
    // Kept in the order of the question marks, because binding goes by position.
    values.push_back(request.paramValues[i]);
  }
  // A client without a version, or a provider that is not tracked, gets the full set of rows
  // instead of the changes.
  const bool sinceVersion = request.dataVersion > 0 && provider.Tracked();
  if (sinceVersion) {
    where += std::string(where.empty() ? " WHERE " : " AND ") + provider.KeyExpression("") +
             " IN (SELECT key FROM ks_dataset_log WHERE provider = ? AND version > ? AND "
             "deleted = 0)";
  }
  // Binds in the order the filter's text was built and returns the next free position, where the
  // rows query continues with its index values and then its limit.
  auto bindFilter = [&](Statement& statement) {
    int position = 1;
    for (const std::string& value : values) statement.Bind(position++, value);
    if (sinceVersion) {
      statement.Bind(position++, provider.name);
      statement.Bind(position++, request.dataVersion);
    }
    return position;
  };

  DataSetFetchAnswer answer;
  {
    // The continuation after the index values is not part of this filter, so the count stays the
    // same from page to page.
    Statement count(FDatabase->handle, "SELECT count(*) FROM " + QuoteName(provider.name) + where);
    bindFilter(count);
    count.Step();
    answer.recordCount = count.Int(0);
  }
  {
    Statement version(FDatabase->handle,
                      "SELECT version FROM ks_dataset_versions WHERE provider = ?1");
    version.Bind(1, provider.name);
    // Stays 0 for an untracked provider. Because it is read in the same snapshot as the rows, a
    // change committed meanwhile gets a higher version and reaches the client next time.
    if (provider.Tracked() && version.Step()) answer.dataVersion = version.Int(0);
  }
  if (sinceVersion) {
    Statement deleted(FDatabase->handle,
                      "SELECT key FROM ks_dataset_log WHERE provider = ?1 AND version > ?2 AND "
                      "deleted = 1 ORDER BY version");
    deleted.Bind(1, provider.name);
    deleted.Bind(2, request.dataVersion);
    while (deleted.Step()) answer.deleted.push_back(deleted.Text(0));
  }

  answer.fieldCount = static_cast<int64_t>(fields.size());
  if (request.maxRows != 0) {
    std::string sql = "SELECT ";
    for (size_t i = 0; i < fields.size(); ++i) sql += (i ? ", " : "") + QuoteName(fields[i]);
    sql += " FROM " + QuoteName(provider.name) + where;
    if (!request.indexFieldValues.empty()) {
      std::string names;
      std::string marks;
      // For index NAME, ID this writes ("NAME", "ID") > (?, ?). With the values 'Lee' and 7 the
      // page goes on with ('Lee', 8) or ('Max', 1), but does not repeat ('Lee', 7).
      for (size_t i = 0; i < index.size(); ++i) {
        names += (i ? ", " : "") + QuoteName(index[i]);
        marks += i ? ", ?" : "?";
      }
      sql += std::string(where.empty() ? " WHERE " : " AND ") + "(" + names + ") > (" + marks + ")";
    }
    if (!index.empty()) {
      sql += " ORDER BY ";
      for (size_t i = 0; i < index.size(); ++i) sql += (i ? ", " : "") + QuoteName(index[i]);
    }
    // LIMIT comes last in the text, so its value is bound last as well.
    if (request.maxRows > 0) sql += " LIMIT ?";
    Statement rows(FDatabase->handle, sql);
    int position = bindFilter(rows);
    for (const std::string& value : request.indexFieldValues) rows.Bind(position++, value);
    // One row more than asked tells whether the answer is the last page.
    if (request.maxRows > 0) rows.Bind(position, request.maxRows + 1);
    const int columnCount = static_cast<int>(fields.size());
    while (rows.Step()) {
      // With maxRows 2 and three rows left, the third step arrives here with rowCount 2: the row
      // is dropped and finished becomes false. With two rows left the loop simply ends and
      // finished stays true.
      if (request.maxRows > 0 && answer.rowCount == request.maxRows) {
        answer.finished = false;
        break;
      }
      for (int i = 0; i < columnCount; ++i) {
        rows.AppendValue(answer.rows, i);
        // Two columns give "a;b" and a line feed; a NULL in the second gives "a;" and a line feed,
        // so the number of places per row stays fixed.
        answer.rows.push_back(i + 1 == columnCount ? '\n' : ';');
      }
      ++answer.rowCount;
      if (answer.rowCount == 1 && request.maxRows > 1) {
        // Room for the page at the first row's size, so the text is not copied as it grows.
        const int64_t expected = static_cast<int64_t>(answer.rows.size()) * 5 / 4 *
                                 std::min<int64_t>(request.maxRows, answer.recordCount);
        // The reserve is an estimate with a quarter to spare: a first row of 40 bytes, maxRows
        // 1000 and 200 matches ask for 50 * 200 = 10000 bytes. The cap keeps a long first row from
        // claiming too much memory.
        answer.rows.reserve(static_cast<size_t>(std::min<int64_t>(expected, kReserveLimit)));
      }
    }
  } else {
    // No rows are sent for maxRows 0, so the answer is complete only if nothing matches.
    answer.finished = answer.recordCount == 0;
  }

  // Values follow the order of the request, and a header field named twice is answered twice.
  for (int field : headFields) {
    switch (field) {
      case kHeaderProvider:
        answer.header.push_back(provider.name);
        break;
      case kHeaderRecordCount:
        answer.header.push_back(std::to_string(answer.recordCount));
        break;
      case kHeaderDataVersion:
        answer.header.push_back(std::to_string(answer.dataVersion));
        break;
      default: {
        std::string keys;
        AppendListText(keys, provider.keyFields, ';');
        // A provider without a key yields an empty text, and pop_back on an empty string is
        // undefined.
        if (!keys.empty()) keys.pop_back();
        answer.header.push_back(keys);
        break;
      }
    }
  }
  return answer;
}

DataSetFetchRequest ReadFetchTask(const XmlNode& task) {
  auto text = [&](const char* name) { return task.GetAttribute(name).value_or(""); };
  auto list = [&](const char* name) {
    std::optional<std::string> value = task.GetAttribute(name);
    // A missing attribute gives an empty list, which Fetch reads as no parameters, the default
    // fields or no header, depending on the attribute.
    return value ? TextToValues(*value) : std::vector<std::string>();
  };
  DataSetFetchRequest request;
  request.provider = text("providerName");
  request.paramNames = list("paramNames");
  request.paramValues = list("paramValues");
  request.fields = list("fields");
  request.indexFieldNames = list("indexFieldNames");
  request.indexFieldValues = list("indexFieldValues");
  request.headFields = list("headFields");
  const std::string maxRows = text("maxRows");
  // A missing maxRows must become -1 and not 0, because 0 asks for the counters and header without
  // rows.
  request.maxRows = maxRows.empty() ? -1 : ParseMaxRows(maxRows);
  request.dataVersion = ParseVersion(text("dataVersion"));
  return request;
}

XmlNode FetchAnswerDocument(const DataSetFetchAnswer& answer) {
  XmlNode root = NewXMLRoot("DATASETFETCH");
  root.SetAttribute("recordCount", answer.recordCount);
  root.SetAttribute("fieldCount", answer.fieldCount);
  root.SetAttribute("rowCount", answer.rowCount);
  root.SetAttribute("headerCount", static_cast<int64_t>(answer.header.size()));
  root.SetAttribute("deletedCount", static_cast<int64_t>(answer.deleted.size()));
  root.SetAttribute("dataVersion", answer.dataVersion);
  root.SetAttribute("finished", answer.finished ? "1" : "0");
  std::string header;
  AppendListText(header, answer.header, '\n');
  root.AppendChild("HEADER").AppendCData(header);
  std::string deleted;
  AppendListText(deleted, answer.deleted, '\n');
  root.AppendChild("DELETED").AppendCData(deleted);
  // The rows are already escaped and separated by Fetch, so they go in unchanged; escaping them
  // again would alter the values.
  root.AppendChild("RESULT").AppendCData(answer.rows);
  return root;
}

XmlNode DataSetService::HandleTask(const XmlNode& task) {
  const std::string action = task.GetAttribute("action").value_or("");
  // A missing action reads as an empty text and is refused like an unknown one, before the other
  // attributes are parsed.
  if (action != "fetch") {
    Refuse(refusal::kBadRequest, fmt::format("Неизвестное действие DATASETFETCH: '{}'", action));
  }
  return FetchAnswerDocument(Fetch(ReadFetchTask(task)));
}
