#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appserver/DataSetCatalogue.h"
#include "appserver/DataSetQuery.h"
#include "appserver/DataSetTypes.h"

// A database whose tables and views are data providers: its catalogue, the triggers that
// track a table's changes, and the reading of one fetch. The data-set service checks every
// name against Describe's answer and builds the statements; a source runs them.
//
// One connection; one thread at a time (the data-set service calls it under its lock).
// Failures of the database throw Exception.
class DataSetSource {
 public:
  virtual ~DataSetSource() = default;

  virtual SqlPlaceholders Placeholders() const = 0;
  // The providers' names in catalogue order (byte order of the names).
  virtual std::vector<std::string> ProviderNames() = 0;
  // The provider of that name (without regard to ASCII case), or nothing.
  virtual std::optional<DataSetProvider> Describe(const std::string& requestedName) = 0;
  // The SQL expression of a row's key text, on `prefix` ("NEW.", "OLD." or "").
  virtual std::string KeyExpression(const DataSetProvider& provider,
                                    const std::string& prefix) const = 0;
  // Installs a tracked provider's triggers, once.
  virtual void Track(const DataSetProvider& provider) = 0;
  // Runs the fetch's statements in one read snapshot and fills the answer's counters,
  // version, deleted keys and rows (at most `maxRows` of them when it is > 0; the answer's
  // fieldCount gives the columns of a row). A binary value is written in base64, NULL as
  // the empty text.
  virtual void Read(const DataSetQueries& queries, int64_t maxRows, DataSetFetchAnswer& answer) = 0;
};

// The source `--datasets` names: a PostgreSQL connection URI ("postgresql://..." or
// "postgres://...") or the file of an SQLite database.
std::unique_ptr<DataSetSource> OpenDataSetSource(const std::string& databaseOrUri);

// The most a page's text reserves ahead of its rows.
inline constexpr int64_t kDataSetReserveLimit = 64 * 1024 * 1024;

// Room for a page at its first row's size, so that its text is not copied as it grows.
void ReserveDataSetPage(DataSetFetchAnswer& answer, int64_t maxRows);
