/*
 * Picks the database backend from the form of the given string, and sizes an answer's text buffer.
 */
#include "appserver/DataSetSource.h"

#include <algorithm>

#include "appserver/PostgresDataSource.h"
#include "appserver/SqliteDataSource.h"

std::unique_ptr<DataSetSource> OpenDataSetSource(const std::string& databaseOrUri) {
  if (IsPostgresUri(databaseOrUri)) return std::make_unique<PostgresDataSource>(databaseOrUri);
  return std::make_unique<SqliteDataSource>(databaseOrUri);
}

void ReserveDataSetPage(DataSetFetchAnswer& answer, int64_t maxRows) {
  if (maxRows <= 1) return;
  // Expects exactly the first row in the text: 40 bytes, 200 matches and maxRows 1000 reserve 50 *
  // 200 = 10000.
  const int64_t expected = static_cast<int64_t>(answer.rows.size()) * 5 / 4 *
                           std::min<int64_t>(maxRows, answer.recordCount);
  answer.rows.reserve(static_cast<size_t>(std::min<int64_t>(expected, kDataSetReserveLimit)));
}
