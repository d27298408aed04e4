#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "appserver/DataSetSource.h"

namespace platform {
class SqliteConnection;
}

// The data providers of an SQLite database: every table and view of its main schema but
// SQLite's own ("sqlite_*") and the service's change log ("ks_dataset_*"). A table's rows are
// tracked by triggers installed in the database, so changes made by any program that
// writes the file are counted.
class SqliteDataSource : public DataSetSource {
 public:
  // Opens the database for reading and writing (it must exist) and creates the change log.
  // Throws Exception naming the file when it cannot be opened or is no database.
  explicit SqliteDataSource(const std::string& databaseFile);
  ~SqliteDataSource() override;
  SqliteDataSource(const SqliteDataSource&) = delete;
  SqliteDataSource& operator=(const SqliteDataSource&) = delete;

  SqlPlaceholders Placeholders() const override { return SqlPlaceholders::Question; }
  std::vector<std::string> ProviderNames() override;
  std::optional<DataSetProvider> Describe(const std::string& requestedName) override;
  std::string KeyExpression(const DataSetProvider& provider,
                            const std::string& prefix) const override;
  void Track(const DataSetProvider& provider) override;
  void Read(const DataSetQueries& queries, int64_t maxRows, DataSetFetchAnswer& answer) override;

 private:
  std::unique_ptr<platform::SqliteConnection> FDatabase;
  std::set<std::string> FTracked;  // providers whose triggers are in place
};
