#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The SQL of one data-set fetch, built from names already checked against the catalogue
// (in the catalogue's spelling) and the client's values. Pure: no database is touched.
// Every name is written as a quoted identifier and every value of the request is a
// placeholder with its value beside it, never a part of the SQL text.

// How a database numbers the values of a statement.
enum class SqlPlaceholders {
  Question,  // "?", bound by position (SQLite)
  Dollar,    // "$1", "$2", ... (PostgreSQL)
};

using SqlValue = std::variant<std::string, int64_t>;

struct SqlQuery {
  std::string sql;
  std::vector<SqlValue> values;  // one per placeholder, in order
};

// A fetch whose names are resolved.
struct DataSetQueryInput {
  std::string provider;  // the table or view
  // The SQL expression of a row's key text (empty: the provider is not tracked).
  std::string keyExpression;
  std::vector<std::string> paramNames;  // filter by equality, one value each
  std::vector<std::string> paramValues;
  std::vector<std::string> fields;       // the columns of the rows, at least one
  std::vector<std::string> index;        // the order of the rows
  std::vector<std::string> indexValues;  // empty, or one per index field: continue after
  int64_t maxRows = -1;                  // < 0: no limit; 0: no rows query
  int64_t dataVersion = 0;               // > 0 with a key: rows changed after it alone
};

// The statements of one fetch. The rows query asks for one row more than `maxRows`, so that
// the reader tells whether its page is the last.
struct DataSetQueries {
  SqlQuery count;                   // one row, one column: the rows matching, all pages
  std::optional<SqlQuery> version;  // zero or one row: the provider's data version
  std::optional<SqlQuery> deleted;  // the keys deleted after the client's version
  std::optional<SqlQuery> rows;     // the page
};

// The table that holds each tracked provider's version, and the log of its changed keys.
inline constexpr char kDataSetVersionsTable[] = "ks_dataset_versions";
inline constexpr char kDataSetLogTable[] = "ks_dataset_log";

DataSetQueries BuildFetchQueries(const DataSetQueryInput& input, SqlPlaceholders placeholders);

// A name of the catalogue written so that SQL takes it as a name, whatever it holds.
std::string QuoteName(const std::string& name);

// A text of the catalogue written as an SQL string literal (only where a statement cannot
// take values, such as a trigger's body).
std::string QuoteText(const std::string& text);
