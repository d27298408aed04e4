/*
 * Turns a resolved fetch into up to four SQL statements without touching a database.
 * BuildFetchQueries uses a fresh QueryWriter for each statement; the writer appends text and
 * values side by side, so placeholders and values stay in step. The count and the page share
 * WriteFilter, which keeps recordCount consistent with the rows paged through. The other
 * statements depend on a key expression, a client version above 0 or a nonzero maxRows.
 */
#include "appserver/DataSetQuery.h"

namespace {

// Numbers the placeholders of one statement as it is written.
class QueryWriter {
 public:
  explicit QueryWriter(SqlPlaceholders placeholders) : FPlaceholders(placeholders) {}

  QueryWriter& operator<<(const std::string& text) {
    FQuery.sql += text;
    return *this;
  }
  // A placeholder for `value`.
  QueryWriter& Value(SqlValue value) {
    // The value goes in before the number is formed, so the size is already the placeholder's own:
    // the first value gives "$1", not "$0".
    FQuery.values.push_back(std::move(value));
    FQuery.sql += FPlaceholders == SqlPlaceholders::Question
                      ? std::string("?")
                      : "$" + std::to_string(FQuery.values.size());
    return *this;
  }
  SqlQuery Take() { return std::move(FQuery); }

 private:
  SqlPlaceholders FPlaceholders;
  SqlQuery FQuery;
};

std::string NameList(const std::vector<std::string>& names) {
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) list += (i ? ", " : "") + QuoteName(names[i]);
  return list;
}

// FROM and WHERE of the rows the fetch counts: the parameters, then the client's version.
void WriteFilter(QueryWriter& query, const DataSetQueryInput& input, bool sinceVersion,
                 bool& hasWhere) {
  query << " FROM " << QuoteName(input.provider);
  hasWhere = false;
  auto next = [&]() -> QueryWriter& {
    // hasWhere is the caller's variable, so BuildFetchQueries can tell whether its continuation
    // clause must open with WHERE or AND.
    query << (hasWhere ? " AND " : " WHERE ");
    hasWhere = true;
    return query;
  };
  for (size_t i = 0; i < input.paramNames.size(); ++i) {
    next() << QuoteName(input.paramNames[i]) << " = ";
    query.Value(input.paramValues[i]);
  }
  if (sinceVersion) {
    // Deleted keys are left out here because their rows are gone; the separate deleted query
    // reports them.
    next() << input.keyExpression << " IN (SELECT key FROM " << kDataSetLogTable
           << " WHERE provider = ";
    query.Value(input.provider) << " AND version > ";
    query.Value(input.dataVersion) << " AND deleted = 0)";
  }
}

}  // namespace

DataSetQueries BuildFetchQueries(const DataSetQueryInput& input, SqlPlaceholders placeholders) {
  const bool tracked = !input.keyExpression.empty();
  const bool sinceVersion = tracked && input.dataVersion > 0;
  DataSetQueries queries;
  bool hasWhere = false;
  {
    QueryWriter count(placeholders);
    count << "SELECT count(*)";
    WriteFilter(count, input, sinceVersion, hasWhere);
    queries.count = count.Take();
  }
  if (tracked) {
    QueryWriter version(placeholders);
    version << "SELECT version FROM " << kDataSetVersionsTable << " WHERE provider = ";
    version.Value(input.provider);
    queries.version = version.Take();
  }
  if (sinceVersion) {
    QueryWriter deleted(placeholders);
    deleted << "SELECT key FROM " << kDataSetLogTable << " WHERE provider = ";
    deleted.Value(input.provider) << " AND version > ";
    deleted.Value(input.dataVersion) << " AND deleted = 1 ORDER BY version";
    queries.deleted = deleted.Take();
  }
  if (input.maxRows != 0) {
    QueryWriter rows(placeholders);
    rows << "SELECT " << NameList(input.fields);
    WriteFilter(rows, input, sinceVersion, hasWhere);
    if (!input.indexValues.empty()) {
      // A row-value comparison goes field by field: for index (NAME, ID) and values ('Lee', 7),
      // both ('Lee', 8) and ('Max', 1) follow, while ('Lee', 7) itself does not. The count lacks
      // this clause, so it covers earlier pages too.
      rows << (hasWhere ? " AND " : " WHERE ") << "(" << NameList(input.index) << ") > (";
      for (size_t i = 0; i < input.indexValues.size(); ++i) {
        if (i) rows << ", ";
        rows.Value(input.indexValues[i]);
      }
      rows << ")";
    }
    if (!input.index.empty()) rows << " ORDER BY " << NameList(input.index);
    if (input.maxRows > 0) {
      rows << " LIMIT ";
      rows.Value(input.maxRows + 1);
    }
    queries.rows = rows.Take();
  }
  return queries;
}

std::string QuoteName(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) {
    // An inner quote is doubled so it cannot end the identifier: a"b becomes "a""b".
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

std::string QuoteText(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted.push_back('\'');
    quoted.push_back(c);
  }
  quoted.push_back('\'');
  return quoted;
}
