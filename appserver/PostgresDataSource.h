#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "appserver/DataSetSource.h"

class PostgresConnection;

// True for a PostgreSQL connection URI ("postgresql://..." or "postgres://...").
bool IsPostgresUri(const std::string& text);

// The URI with its password (the one after "user:" and a "password=" parameter) replaced
// by "***": the form in which a URI is shown in messages and logs.
std::string UriWithoutPassword(const std::string& uri);

// The data providers of a PostgreSQL database: every table, partitioned table, view,
// materialised view and foreign table of the connection's current schema (the first of its
// search_path), but the service's change log ("ks_dataset_*"). The catalogue is read from
// pg_catalog. A table with a primary key is tracked by a PL/pgSQL trigger installed in the
// database, as the SQLite source's triggers do it: every row inserted, changed or deleted
// by any client raises the table's version and logs its key. A table without a primary
// key has no key: its rows come in no set order and are not tracked.
//
// The URI is handed to libpq as it is, so its usual sources of a password apply: the URI
// itself, or (without one there) the password file PGPASSFILE names or ~/.pgpass, which is
// the form to prefer, since a command line is visible to every user of the machine. The URI
// is shown only without its password.
class PostgresDataSource : public DataSetSource {
 public:
  // Connects and creates the change log. Throws Exception naming the URI (without its
  // password) when the server cannot be reached or refuses.
  explicit PostgresDataSource(const std::string& uri);
  ~PostgresDataSource() override;
  PostgresDataSource(const PostgresDataSource&) = delete;
  PostgresDataSource& operator=(const PostgresDataSource&) = delete;

  SqlPlaceholders Placeholders() const override { return SqlPlaceholders::Dollar; }
  std::vector<std::string> ProviderNames() override;
  std::optional<DataSetProvider> Describe(const std::string& requestedName) override;
  std::string KeyExpression(const DataSetProvider& provider,
                            const std::string& prefix) const override;
  void Track(const DataSetProvider& provider) override;
  void Read(const DataSetQueries& queries, int64_t maxRows, DataSetFetchAnswer& answer) override;

 private:
  std::unique_ptr<PostgresConnection> FConnection;
  std::string FSchema;             // the current schema, where the providers and the log live
  std::set<std::string> FTracked;  // providers whose trigger is in place
};
