#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "appserver/DataSetCatalogue.h"
#include "appserver/DataSetQuery.h"
#include "appserver/DataSetTypes.h"

namespace platform {
class SqliteConnection;
}

// The data providers of an SQLite database: every table and view of its main schema but
// SQLite's own ("sqlite_*") and the service's change log ("ks_dataset_*"). A table's rows are
// tracked by triggers installed in the database, so changes made by any program that
// writes the file are counted.
//
// One connection; one thread at a time (the data-set service calls it under its lock).
class SqliteDataSource {
 public:
  // Opens the database for reading and writing (it must exist) and creates the change log.
  // Throws Exception naming the file when it cannot be opened or is no database.
  explicit SqliteDataSource(const std::string& databaseFile);
  ~SqliteDataSource();
  SqliteDataSource(const SqliteDataSource&) = delete;
  SqliteDataSource& operator=(const SqliteDataSource&) = delete;

  SqlPlaceholders Placeholders() const { return SqlPlaceholders::Question; }
  // The providers' names in catalogue order.
  std::vector<std::string> ProviderNames();
  // The provider of that name (without regard to ASCII case), or nothing.
  std::optional<DataSetProvider> Describe(const std::string& requestedName);
  // The SQL expression of a row's key text.
  std::string KeyExpression(const DataSetProvider& provider, const std::string& prefix) const;
  // Installs a tracked provider's triggers, once.
  void Track(const DataSetProvider& provider);
  // Runs the fetch's statements in one read transaction and fills the answer's counters,
  // version, deleted keys and rows (at most `maxRows` of them when it is > 0).
  void Read(const DataSetQueries& queries, int64_t maxRows, DataSetFetchAnswer& answer);

 private:
  std::unique_ptr<platform::SqliteConnection> FDatabase;
  std::set<std::string> FTracked;  // providers whose triggers are in place
};
