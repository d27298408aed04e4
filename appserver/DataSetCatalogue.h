#pragma once

#include <optional>
#include <string>
#include <vector>

#include "appserver/DataSetTypes.h"

// A data provider as a database's catalogue describes it, and the rules every kind of
// database shares: names compared without regard to ASCII case, field kinds read from the
// declared column types, the service's own tables left out of the providers.

// The prefix of the tables and triggers the service keeps beside the data.
inline constexpr char kDataSetOwnPrefix[] = "ks_dataset_";

// The header fields every provider offers, in this order.
enum DataSetHeaderField {
  kHeaderProvider,
  kHeaderRecordCount,
  kHeaderDataVersion,
  kHeaderKeyFields
};
extern const std::vector<DataSetField> kDataSetHeaderFields;

bool SameDataSetName(const std::string& a, const std::string& b);

// True for a name of the service's own tables, or `systemPrefix`'s (a database's own).
bool IsOwnTableName(const std::string& name, const std::string& systemPrefix);

// The kind, length and scale of a column from its declared type ("VARCHAR(40)",
// "numeric(18,2)", "timestamp without time zone"); the rules follow the way SQLite reads
// declared types, with date and money types told apart.
DataSetField FieldOfDeclaredType(const std::string& name, const std::string& declared);

struct DataSetProvider {
  std::string name;  // the catalogue's spelling
  bool isTable = false;
  std::vector<DataSetField> columns;
  // A name that may be used besides the columns (the row id of a table without its own
  // key); empty when there is none.
  std::string rowIdName;
  // The columns that identify a row, in order; empty for a provider without a key.
  std::vector<std::string> keyFields;

  // The catalogue's spelling of a name, or nothing when the provider has no such field.
  std::optional<std::string> Resolve(const std::string& requested) const;
  // Whether the triggers keep the provider's version and the log of its keys.
  bool Tracked() const { return isTable && !keyFields.empty(); }
};
